// The screens poll every few seconds all night: each read they make must find its tickets and
// lines through an index, never by walking the whole of tickets or order_items.
#include <gtest/gtest.h>

#include <set>

#include <sqlcipher/sqlite3.h>

#include "server/api/ticket_records.hpp"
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
std::vector<std::string> plan(db::Connection& c, const std::string& sql) {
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

TEST(PollPlans, EveryReadOfTheStationAndReadyListsIsServedByAnIndex) {
    TestDb db;
    TicketRows rows(db.conn());
    const auto order = rows.bill();
    const auto item = rows.line(order, rows.ticket(order, kBar));
    rows.void_line(order, item, 1, "spilt", rows.ticket(order, kBar, "VOID"));

    StatementLog log(rows.conn());
    ASSERT_TRUE(server::api::recent_tickets(rows.conn(), std::nullopt, true));
    ASSERT_TRUE(server::api::recent_tickets(rows.conn(), kBar, false));
    ASSERT_TRUE(server::api::ready_groups(rows.conn(), std::nullopt));
    ASSERT_TRUE(server::api::ready_groups(rows.conn(), 1));
    const auto ran = log.sql;
    ASSERT_EQ(ran.size(), 4u);  // heads with and without a station, the lines of those, and the ready list

    std::set<std::string> indexes;
    for (const auto& sql : ran) {
        SCOPED_TRACE(sql);
        for (const auto& step : plan(rows.conn(), sql)) {
            EXPECT_FALSE(walks_a_big_table(step)) << step;
            if (const auto at = step.find("INDEX idx_"); at != std::string::npos)
                indexes.insert(step.substr(at + 6, step.find(' ', at + 6) - at - 6));
        }
    }
    for (const std::string name : {"idx_tickets_created", "idx_tickets_station", "idx_order_items_ticket",
                                   "idx_order_items_voids", "idx_order_items_ready"})
        EXPECT_TRUE(indexes.contains(name)) << name;
}

}  // namespace
}  // namespace tapfold::test
