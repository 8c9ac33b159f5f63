// Making station tickets as the round and void code call it: on one pooled connection inside a
// write transaction, with order rows put straight into the schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_test_util.hpp"
#include "db/pool.hpp"
#include "rounds/station_tickets.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using namespace tapfold::server::api;
using namespace tapfold::test;
using ::testing::ElementsAre;

namespace {

// Seeded stations: 1 Kitchen, 2 Bar, 3 Grill, all active and without a printer.
class StationTickets : public ::testing::Test {
protected:
    // Leaves one station of each sort: 1 is open with a printer, 2 has a printer but is closed,
    // and 3 is open with none. The tests tell printing from non-printing stations by these three.
    void SetUp() override {
        run("UPDATE stations SET printer = '192.168.1.60' WHERE id IN (1, 2)");
        run("UPDATE stations SET active = 0 WHERE id = 2");  // shut, printer and all
        order = run("INSERT INTO orders (order_no, kind, business_day) VALUES (1, 'TAB', '2025-03-01')");
    }

    // Runs one statement on the test's own connection and throws with the SQL text if it fails, so
    // broken setup ends the test at once. The returned id means something only after an INSERT;
    // after an UPDATE it is left over from an earlier insert.
    template <class... A>
    std::int64_t run(const std::string& text, const A&... args) {
        if (auto r = look->execute(text, args...); !r) throw std::runtime_error(r.error().debug() + " in " + text);
        return look->last_insert_rowid();
    }
    std::vector<std::string> lines(const std::string& query) { return column(*look, query); }

    // The defaults give a line as it stands before its round makes tickets: NEW and on no ticket.
    // An empty station is stored as NULL. The quantity of 2 leaves room for two voids of one each.
    std::int64_t item(std::optional<std::int64_t> station, const std::string& status = "NEW",
                      std::optional<std::int64_t> ticket = std::nullopt) {
        return run("INSERT INTO order_items (order_id, name, station_id, quantity, unit_price, business_day, status, "
                   "ticket_id) VALUES (?1, 'line', ?2, 2, 10, '2025-03-01', ?3, ?4)",
                   order, station, status, ticket);
    }
    // The void row is given neither a station nor a ticket, so a slip's station has to come from
    // the voided line. Its business day is one later than the order's, which shows whose day the
    // slip carries.
    std::int64_t void_row(std::int64_t voided) {
        return run("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
                   "void_reason, approved_by) VALUES (?1, 'VOID', 'line', -1, 10, '2025-03-02', ?2, 'sent by mistake', 1)",
                   order, voided);
    }
    // A ticket of an earlier round, numbered from the counter as any other.
    std::int64_t earlier_ticket(std::int64_t station) {
        // This commits in a transaction of its own, so the ticket and its number are already in
        // place when the code under test runs.
        auto id = db::write_tx(db.pool, [&](db::Connection& c) {
            return insert_ticket(c, 1, order, station, TicketKind::NEW, "2025-03-01");
        });
        if (!id) throw std::runtime_error(id.error().debug());
        return *id;
    }

    // The item rows in the argument are inserted through the other connection before this write
    // transaction opens, so the two never compete for the write lock.
    Result<std::vector<std::int64_t>> round_tickets(const std::vector<std::int64_t>& items) {
        return db::write_tx(db.pool, [&](db::Connection& c) { return make_round_tickets(c, owner, order, items, "2025-03-01"); });
    }
    // The outer result says whether the call failed, the inner optional which ticket to print. An
    // empty optional covers both no slip at all and a slip at a station that doesn't print.
    Result<std::optional<std::int64_t>> void_ticket(std::int64_t voided, std::int64_t void_id) {
        return db::write_tx(db.pool, [&](db::Connection& c) {
            return make_void_ticket(c, owner, order, voided, void_id, "2025-03-02");
        });
    }

    TestDb db;
    // Declared after the database it comes from, so it is destroyed first.
    std::unique_ptr<db::Connection> look = db.conn();
    const server::Actor owner{1, "Owner", server::Role::ADMIN, false};
    std::int64_t order = 0;
};

TEST_F(StationTickets, ARoundPrintsOnlyWhereAStationPrints) {
    // Grill (no printer), Bar (shut), Kitchen (prints), no station, and the grill again.
    const auto printed = round_tickets({item(3), item(2), item(1), item(std::nullopt), item(3)});
    ASSERT_TRUE(printed) << printed.error().debug();
    // Five lines make three tickets: the two grill lines share one and the line without a station
    // gets none. Numbers follow station order, not the order of the lines, which began with the
    // grill.
    EXPECT_THAT(lines("SELECT id, ticket_no, station_id, kind, created_by, business_day FROM tickets ORDER BY id"),
                ElementsAre("1|1|1|NEW|1|2025-03-01", "2|2|2|NEW|1|2025-03-01", "3|3|3|NEW|1|2025-03-01"));
    // The bar and grill tickets exist but are not returned, because one station is closed and the
    // other has no printer.
    EXPECT_THAT(*printed, ElementsAre(1));
    // A braced list is evaluated left to right, so row ids follow the order written above: grill
    // on 3, bar on 2, kitchen on 1, none, grill on 3.
    EXPECT_THAT(lines("SELECT ifnull(ticket_id, '-') FROM order_items ORDER BY id"), ElementsAre("3", "2", "1", "-", "3"));

    // Printing stations come back in station order.
    run("UPDATE stations SET active = 1, printer = 'bar-printer:9100' WHERE id = 2");
    const auto again = round_tickets({item(2), item(1)});
    ASSERT_TRUE(again);
    // These are ticket ids, not stations: the bar line was passed first, yet the kitchen gets 4
    // and the bar 5.
    EXPECT_THAT(*again, ElementsAre(4, 5));
    EXPECT_THAT(lines("SELECT station_id FROM tickets WHERE id IN (4, 5) ORDER BY id"), ElementsAre("1", "2"));

    // Nothing to make: no ticket, no number.
    const auto nothing = round_tickets({item(std::nullopt)});
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    const auto empty = round_tickets({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Three tickets from the first round and two from the second make five, so the two calls above
    // added none.
    EXPECT_EQ(lines("SELECT count(*), max(ticket_no) FROM tickets"), std::vector<std::string>{"5|5"});
}

TEST_F(StationTickets, AVoidSlipIsMadeOnlyForALineTheStationStillMakes) {
    const auto sent_ticket = earlier_ticket(1);  // ticket 1, at the kitchen, which prints
    const auto grill_ticket = earlier_ticket(3);  // ticket 2, at the grill, which doesn't
    // `slip` says whether a ticket is made for the void, `printed` whether its id is also handed
    // back for printing. Only the grill case has them differ.
    struct Case {
        std::string what;
        std::optional<std::int64_t> station;
        std::string status;
        std::optional<std::int64_t> ticket;
        bool slip;
        bool printed;
    };
    const std::vector<Case> cases = {
        {"a new line", 1, "NEW", sent_ticket, true, true},
        {"a line being made", 1, "PREPARING", sent_ticket, true, true},
        {"a line ready at the pass", 1, "READY", sent_ticket, true, true},
        {"a line at a station without a printer", 3, "PREPARING", grill_ticket, true, false},
        {"a line already served", 1, "SERVED", sent_ticket, false, false},
        {"a line that never went out", 1, "NEW", std::nullopt, false, false},
        {"a line no station makes", std::nullopt, "NEW", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto voided = item(c.station, c.status, c.ticket);
        const auto void_id = void_row(voided);
        // The cases share one database and tickets pile up, so each case compares with the count
        // just before its own call.
        const auto tickets_before = lines("SELECT count(*) FROM tickets");
        const auto answer = void_ticket(voided, void_id);
        ASSERT_TRUE(answer) << answer.error().debug();
        const auto slip = lines("SELECT ifnull(ticket_id, '-') FROM order_items WHERE id = " + std::to_string(void_id));
        if (!c.slip) {
            EXPECT_EQ(*answer, std::nullopt);
            EXPECT_EQ(lines("SELECT count(*) FROM tickets"), tickets_before);
            EXPECT_THAT(slip, ElementsAre("-"));
            // The checks below read the station and ticket, which some cases without a slip leave
            // empty.
            continue;
        }
        // Nothing else writes here, so the highest id is the slip just made.
        const auto made = look->query_int("SELECT max(id) FROM tickets");
        ASSERT_TRUE(made);
        EXPECT_EQ(*answer, c.printed ? std::optional(*made) : std::nullopt);
        EXPECT_THAT(slip, ElementsAre(std::to_string(*made)));
        // The station is the voided line's and the day is the void's, 2 March, although the order
        // belongs to 1 March.
        EXPECT_THAT(lines("SELECT order_id, station_id, kind, created_by, business_day FROM tickets WHERE id = " +
                          std::to_string(*made)),
                    ElementsAre(std::to_string(order) + "|" + std::to_string(*c.station) + "|VOID|1|2025-03-02"));
        // The voided line stays on its own ticket, where it was.
        EXPECT_THAT(lines("SELECT ticket_id || ' ' || status FROM order_items WHERE id = " + std::to_string(voided)),
                    ElementsAre(std::to_string(*c.ticket) + " " + c.status));
    }

    // No such line: nothing.
    const auto missing = void_ticket(999, void_row(item(1, "NEW", sent_ticket)));
    // An unknown line counts as nothing to print, not as a failure.
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(StationTickets, EachVoidHasItsOwnSlipAndARefusedVoidKeepsNone) {
    const auto ticket = earlier_ticket(1);
    const auto voided = item(1, "NEW", ticket);
    const auto first = void_ticket(voided, void_row(voided));
    const auto second = void_ticket(voided, void_row(voided));
    ASSERT_TRUE(first && second);
    // Both optionals must hold a ticket before the double dereference below; the kitchen prints,
    // so they do.
    ASSERT_TRUE(*first && *second);
    EXPECT_NE(**first, **second);
    EXPECT_THAT(lines("SELECT ticket_no, kind FROM tickets ORDER BY id"), ElementsAre("1|NEW", "2|VOID", "3|VOID"));

    // A void that its caller refuses after the slip was made takes the slip and its number back.
    const auto void_id = void_row(voided);
    // The slip is made first and the error returned afterwards, so the whole transaction rolls
    // back, including the slip, its number and the void row's link to it.
    const auto refused = db::write_tx(db.pool, [&](db::Connection& c) -> Result<void> {
        TRY(make_void_ticket(c, owner, order, voided, void_id, "2025-03-02"));
        return fail(Error::bad_request("that would leave the bill below what was paid"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(lines("SELECT count(*) FROM tickets"), std::vector<std::string>{"3"});
    // The counter is back at 3 because the number is taken in the same transaction as the ticket.
    EXPECT_EQ(lines("SELECT value FROM counters WHERE name = 'ticket'"), std::vector<std::string>{"3"});
    // The void row itself was inserted outside that transaction, so it remains, without a ticket.
    EXPECT_THAT(lines("SELECT ifnull(ticket_id, '-') FROM order_items WHERE id = " + std::to_string(void_id)),
                ElementsAre("-"));
    // The next ticket takes the number the refused one gave back.
    EXPECT_EQ(earlier_ticket(2), 4);
    // The check above compares the row id; this one shows that the printed number is 4 too, with
    // no gap.
    EXPECT_EQ(lines("SELECT max(ticket_no) FROM tickets"), std::vector<std::string>{"4"});
}

}  // namespace
