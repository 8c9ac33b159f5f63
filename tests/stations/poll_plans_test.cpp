// The screens poll every few seconds all night: each read they make must find its tickets and
// lines through an index, never by walking the whole of tickets or order_items.
#include <gtest/gtest.h>

#include <set>

#include <sqlcipher/sqlite3.h>

#include "stations/ticket_records.hpp"
#include "support/test_server.hpp"
#include "ticket_rows.hpp"

namespace tapfold::test {
namespace {

// The text of every statement the connection runs while it lives.
class StatementLog {
public:
    explicit StatementLog(db::Connection& c) : c_(c) { sqlite3_trace_v2(c_.raw(), SQLITE_TRACE_PROFILE, &record, this); }
    ~StatementLog() { sqlite3_trace_v2(c_.raw(), 0, nullptr, nullptr); }
    std::set<std::string> sql;

private:
    static int record(unsigned, void* self, void* stmt, void*) {
        static_cast<StatementLog*>(self)->sql.insert(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    db::Connection& c_;
};

// The query plan's steps, one detail line each.
std::vector<std::string> plan_steps(db::Connection& c, const std::string& sql) {
    auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
    if (!st) throw std::runtime_error(st.error().debug());
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(3));
    return out;
}

// A step that walks tickets or order_items, or a whole index of them, under any of the aliases
// the reads use. Only the ready lines' own index, which holds nothing else, may be walked.
bool walks_a_big_table(const std::string& step) {
    if (step == "SCAN i USING INDEX idx_order_items_ready") return false;
    for (const std::string alias : {"t", "i", "v", "tickets", "order_items"})
        if (step == "SCAN " + alias || step.starts_with("SCAN " + alias + " ")) return true;
    return false;
}

// The four reads of the station lists and the ready list, run on `c`: the statements they ran.
std::set<std::string> statements_of_the_reads(db::Connection& c) {
    StatementLog log(c);
    EXPECT_TRUE(server::api::recent_tickets(c, std::nullopt, true));
    EXPECT_TRUE(server::api::recent_tickets(c, kBar, false));
    EXPECT_TRUE(server::api::ready_groups(c, std::nullopt));
    EXPECT_TRUE(server::api::ready_groups(c, 1));
    return log.sql;
}

// Checks that no step of the statements walks a big table; the indexes their steps use.
std::set<std::string> indexes_of(db::Connection& c, const std::set<std::string>& ran) {
    std::set<std::string> indexes;
    for (const auto& sql : ran) {
        SCOPED_TRACE(sql);
        for (const auto& step : plan_steps(c, sql)) {
            EXPECT_FALSE(walks_a_big_table(step)) << step;
            if (const auto at = step.find("INDEX idx_"); at != std::string::npos)
                indexes.insert(step.substr(at + 6, step.find(' ', at + 6) - at - 6));
        }
    }
    return indexes;
}

const std::string kEveryIndexOfTheReads[] = {"idx_tickets_created", "idx_tickets_station", "idx_order_items_ticket",
                                             "idx_order_items_voids", "idx_order_items_ready"};

TEST(PollPlans, EveryReadOfTheStationAndReadyListsIsServedByAnIndex) {
    TestDb db;
    TicketRows rows(db.conn());
    const auto order = rows.bill();
    const auto item = rows.line(order, rows.ticket(order, kBar));
    rows.void_line(order, item, 1, "spilt", rows.ticket(order, kBar, "VOID"));

    const auto ran = statements_of_the_reads(rows.conn());
    // Heads with and without a station, those of open bills and of long-closed ones; the lines of
    // those; the ready list.
    ASSERT_EQ(ran.size(), 6u);
    const auto indexes = indexes_of(rows.conn(), ran);
    for (const auto& name : kEveryIndexOfTheReads) EXPECT_TRUE(indexes.contains(name)) << name;
}

// The support link's tidy runs ANALYZE. On a night of a few thousand lines and no void yet, its
// statistics must not make a line's voids look like most of order_items: the live quantity of
// each line would then walk the whole table, once per line of every ticket on the screens.
TEST(PollPlans, StatisticsOfANightWithoutAVoidYetKeepEveryReadOnItsIndexes) {
    TestDb db;
    TicketRows rows(db.conn());
    // 1,200 open tickets of three lines on 150 bills over the last ten hours, none voided.
    rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
             "INSERT INTO orders (order_no, kind, label, covers, business_day, opened_by) "
             "SELECT i, 'TABLE', 'Table ' || i, 2, '2026-03-05', 1 FROM n");
    rows.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
             "INSERT INTO tickets (ticket_no, order_id, station_id, created_by, business_day, created_at) "
             "SELECT i, 1 + i % 150, 1 + i % 3, 1, '2026-03-05', "
             "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 30) || ' seconds') FROM n");
    rows.sql("INSERT INTO order_items (order_id, kind, name, station_id, quantity, unit_price, status, business_day, "
             "added_by, ticket_id) SELECT t.order_id, 'ITEM', 'Club beer', t.station_id, 2, 30, 'NEW', '2026-03-05', 1, "
             "t.id FROM tickets t CROSS JOIN (VALUES (1), (2), (3))");
    rows.sql("ANALYZE");
    ASSERT_EQ(rows.text("SELECT count(*) FROM order_items"), "3600");
    ASSERT_NE(rows.text("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'order_items'"), "0");
    // Then the night's first void.
    const auto order = rows.bill();
    const auto item = rows.line(order, rows.ticket(order, kBar));
    rows.void_line(order, item, 1, "spilt", rows.ticket(order, kBar, "VOID"));

    const auto ran = statements_of_the_reads(rows.conn());
    // As above, and past the cap the count of what it left out, with and without a station.
    ASSERT_EQ(ran.size(), 8u);
    const auto indexes = indexes_of(rows.conn(), ran);
    for (const auto& name : kEveryIndexOfTheReads) EXPECT_TRUE(indexes.contains(name)) << name;
}

}  // namespace
}  // namespace tapfold::test
