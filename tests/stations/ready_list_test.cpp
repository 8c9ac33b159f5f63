// The waiters' ready list through HTTP: every line ready at a station and not yet served,
// grouped by bill, and for a waiter only their own bills unless they ask for all.
#include "stations_fixture.hpp"

namespace tapfold::test {
namespace {

// Puts lines straight into the database as ready, asks the server for the ready list, and compares
// the groups that come back. The helpers form a chain: one writes a READY line on a ticket of its
// own, one fetches the list as a given user, and one flattens it to a label and line ids, so a
// single comparison covers grouping, order and membership. Each test sets its own ready times,
// because the expected order rests on them. Where a status change itself matters, the test goes
// through the server's own request instead of writing the row.
class ReadyListTest : public StationsTest {
protected:
    // A READY line on a new ticket of the bill, ready at the given local minute of the night.
    std::int64_t ready(std::int64_t order, const LineRow& l, const std::string& ready_at) {
        // A line may have no station, but its ticket needs one, so the ticket falls back to the
        // bar while the line keeps its empty station.
        const auto item = rows.line(order, rows.ticket(order, l.station.value_or(kBar)), l);
        rows.sql("UPDATE order_items SET status = 'READY', ready_at = ?1 WHERE id = ?2", ready_at, item);
        return item;
    }
    Json ready_list(const std::string& cookie, const std::string& query = "") {
        auto res = get("/api/tickets/ready" + query, cookie);
        EXPECT_EQ(res.status, 200) << res.body;
        // After a failed request an empty array stands in, so the caller's comparison runs on a
        // list and not on an error body.
        return res.status == 200 ? res.json() : Json::array();
    }
    // Each group as "label: id, id, ...".
    static std::vector<std::string> groups(const Json& list) {
        std::vector<std::string> out;
        for (const auto& g : list) {
            std::string line = g["label"].get<std::string>() + ":";
            for (const auto& i : g["items"]) line += " " + std::to_string(i["id"].get<std::int64_t>());
            out.push_back(line);
        }
        return out;
    }
};

// The counter bill leads only because of its untimed line: a missing ready time sorts before any
// other. By times alone Table A would come first, 21:00 against 21:05. Inside Table A the chips
// precede the beer although the beer was inserted first, so lines go by ready time and not by id.
TEST_F(ReadyListTest, GroupsComeInTheOrderOfTheirFirstReadyLine) {
    const auto a = rows.bill({.label = "Table A"});
    const auto b = rows.bill({.kind = "COUNTER", .label = ""});
    const auto a1 = ready(a, {.name = "Club beer", .quantity = 3, .modifiers = "cold"}, "2026-03-05T21:10:00.000Z");
    const auto a2 = ready(a, {.name = "Chips", .station = kKitchen}, "2026-03-05T21:00:00.000Z");
    const auto b1 = ready(b, {.name = "Water"}, "2026-03-05T21:05:00.000Z");
    const auto untimed = ready(b, {.name = "Lemon", .station = std::nullopt}, "");
    // The helper stores text, and an empty text is not NULL, so the missing time has to be written
    // separately.
    rows.sql("UPDATE order_items SET ready_at = NULL WHERE id = ?1", untimed);
    // One of three beers is voided, so the line stays on the list with a quantity of 2.
    rows.void_line(a, a1, 1, "spilt");

    const auto list = ready_list(admin);
    EXPECT_EQ(groups(list), (std::vector<std::string>{"Bar counter: " + std::to_string(untimed) + " " + std::to_string(b1),
                                                      "Table A: " + std::to_string(a2) + " " + std::to_string(a1)}));
    const auto order_no = std::stoll(rows.text("SELECT order_no FROM orders WHERE id = ?1", a));
    Json expected = {{"orderId", a}, {"orderNo", order_no}, {"label", "Table A"}, {"items", Json::array()}};
    expected["items"].push_back({{"id", a2}, {"name", "Chips"}, {"quantity", 1}, {"modifiers", ""},
                                 {"stationName", "Kitchen"}, {"readyAt", "2026-03-05T21:00:00.000Z"}});
    expected["items"].push_back({{"id", a1}, {"name", "Club beer"}, {"quantity", 2}, {"modifiers", "cold"},
                                 {"stationName", "Bar"}, {"readyAt", "2026-03-05T21:10:00.000Z"}});
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(list[1].dump(), expected.dump());
    // The ticket of this line is on the bar, yet the name is null: it follows the line's station,
    // not the ticket's.
    EXPECT_EQ(list[0]["items"][0]["stationName"], nullptr);
    EXPECT_EQ(list[0]["items"][0]["readyAt"], nullptr);
}

TEST_F(ReadyListTest, ALineLeavesWhenServedVoidedAwayOrItsBillIsCancelledButNotWhenPaid) {
    const auto paid = rows.bill({.label = "Paid", .status = "PAID"});
    const auto cancelled = rows.bill({.label = "Cancelled", .status = "CANCELLED"});
    const auto open = rows.bill({.label = "Open"});
    const auto still = ready(paid, {}, "2026-03-05T21:00:00.000Z");
    ready(cancelled, {}, "2026-03-05T21:00:00.000Z");
    const auto voided = ready(open, {.quantity = 3}, "2026-03-05T21:01:00.000Z");
    rows.void_line(open, voided, 3, "sent back");
    const auto served = ready(open, {.name = "Water"}, "2026-03-05T21:02:00.000Z");
    ASSERT_EQ(set_status({{"itemIds", {served}}, {"status", "SERVED"}}).status, 204);

    // Four lines were made ready and one remains. Paying does not take a line off, since the guest
    // may still be waiting for it.
    EXPECT_EQ(groups(ready_list(admin)), std::vector<std::string>{"Paid: " + std::to_string(still)});
}

TEST_F(ReadyListTest, ALineMovedWholeToAnotherBillIsListedThere) {
    const auto from = rows.bill({.label = "Table 1"});
    const auto to = rows.bill({.kind = "TAB", .label = ""});
    const auto item = ready(from, {.quantity = 2}, "2026-03-05T21:00:00.000Z");
    // The move gives the line a new id on the tab. The old row has nothing left on Table 1, so
    // that bill gets no group at all.
    const auto copy = rows.move_line(item, to, 2);
    EXPECT_EQ(groups(ready_list(admin)), std::vector<std::string>{"Tab: " + std::to_string(copy)});
}

TEST_F(ReadyListTest, AWaiterSeesTheirOwnBillsUnlessAskingForAll) {
    const auto sam = add_signed_in("Sam", server::Role::WAITER);
    const auto kofi = add_signed_in("Kofi", server::Role::WAITER);
    const auto table = rows.sql("INSERT INTO dining_tables (area_id, name, waiter_id) VALUES (1, 'Table 9', ?1)", sam.id);
    const auto own = rows.bill({.label = "Sam's", .opened_by = sam.id});
    // Kofi opened this bill but the table is Sam's, so it belongs to both waiters' lists.
    const auto at_his_table = rows.bill({.label = "At Table 9", .opened_by = kofi.id, .table_id = table});
    const auto colleagues_tab = rows.bill({.kind = "TAB", .label = "Kofi's tab", .opened_by = kofi.id});
    ready(own, {}, "2026-03-05T21:00:00.000Z");
    ready(at_his_table, {}, "2026-03-05T21:01:00.000Z");
    ready(colleagues_tab, {}, "2026-03-05T21:02:00.000Z");
    auto labels = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& g : list) out.push_back(g["label"]);
        return out;
    };
    const std::vector<std::string> all = {"Sam's", "At Table 9", "Kofi's tab"};

    EXPECT_EQ(labels(ready_list(sam.cookie)), (std::vector<std::string>{"Sam's", "At Table 9"}));
    EXPECT_EQ(labels(ready_list(sam.cookie, "?all=false")), (std::vector<std::string>{"Sam's", "At Table 9"}));
    EXPECT_EQ(labels(ready_list(sam.cookie, "?all=true")), all);
    EXPECT_EQ(labels(ready_list(kofi.cookie)), (std::vector<std::string>{"At Table 9", "Kofi's tab"}));
    for (const auto role : {server::Role::CASHIER, server::Role::BARTENDER, server::Role::MANAGER}) {
        SCOPED_TRACE(std::string(server::role_name(role)));
        EXPECT_EQ(labels(ready_list(add_signed_in(std::string(server::role_name(role)), role).cookie)), all);
    }
    // For the owner all=false narrows nothing, and a station in the query is accepted without
    // changing the result.
    EXPECT_EQ(labels(ready_list(admin, "?all=false&station=2")), all);
}

TEST_F(ReadyListTest, TheQueryIsCheckedAndTheKitchenIsNotServed) {
    EXPECT_EQ(ready_list(admin), Json::array());
    // Only the words true and false pass, and giving the parameter twice is refused even though
    // each value is valid alone.
    for (const std::string query : {"?all=1", "?all=yes", "?all=true&all=false"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(get("/api/tickets/ready" + query, admin).status, 400);
    }
    EXPECT_EQ(get("/api/tickets/ready", add_signed_in("Cook", server::Role::KITCHEN).cookie).status, 403);
}

}  // namespace
}  // namespace tapfold::test
