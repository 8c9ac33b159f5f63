/*
 * Exercises the life of a bill through requests to a test server: opening, listing, moving, asking
 * for the bill, and who may do so. Requests go out under a signed-in cookie, while BillRows
 * reaches the same database to set up what a test needs and to read flags, counters and stored
 * terms afterwards. Several tests depend on how many bills were opened earlier in them, since
 * order numbers and audit rows are compared by position. Adding or reordering a request inside a
 * test can therefore shift the numbers expected further down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "auth/auth_fixture.hpp"
#include "bill_rows.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

using Json = nlohmann::ordered_json;

// The fake clock is a member, so it is in place before SetUp signs the owner in, and the business
// day stays the one the tests expect.
class OrdersApi : public AuthTest {
protected:
    void SetUp() override { admin = owner().cookie; }

    // An empty cookie stands for the owner here, so this helper can't send a request without a
    // session; the role test uses call for that.
    ClientResponse open(const Json& body, const std::string& cookie = {}) {
        return send("POST", "/api/orders", body.dump(), cookie.empty() ? admin : cookie);
    }
    ClientResponse change(std::int64_t id, const Json& body) {
        return send("PUT", "/api/orders/" + std::to_string(id), body.dump(), admin);
    }
    ClientResponse list(const std::string& query) { return get("/api/orders" + query, admin); }
    // Throws instead of returning a bad id, so a set-up step that fails ends the test at once with
    // the server's answer in the message.
    std::int64_t opened(const Json& body) {
        auto res = open(body);
        if (res.status != 200) throw std::runtime_error("opening answered " + res.body);
        return res.json()["id"];
    }
    std::string flag(std::int64_t table) {
        return rows.text("SELECT needs_cleaning FROM dining_tables WHERE id = ?1", table);
    }
    // The aggregate gives one row even when there is no counter yet, so a database without an
    // opened bill reads as 0.
    std::int64_t order_counter() { return rows.number("SELECT ifnull(max(value), 0) FROM counters WHERE name = 'order'"); }

    FakeWallClock clock{tonight_at_nine()};
    BillRows rows{server.db.conn()};
    std::string admin;
};

TEST_F(OrdersApi, EachKindOfBillFollowsItsLabelRules) {
    const auto t1 = rows.table("T1");
    const auto gone = rows.table("Old T9");
    // The row stays and is merely inactive, which lets the test show that such a table is refused
    // just like an id that doesn't exist.
    rows.sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", gone);
    const auto store = rows.number("SELECT id FROM stock_locations WHERE kind = 'STORE'");
    const auto kitchen = rows.number("SELECT id FROM stock_locations WHERE kind = 'KITCHEN'");
    const auto shut_bar = rows.sql("INSERT INTO stock_locations (name, kind, active) VALUES ('Shut bar', 'BAR', 0)");
    std::string wide60, wide61;
    // Each é takes two bytes in UTF-8, so wide60 is 120 bytes long. It must be kept whole, which
    // proves the label limit of 60 counts letters and not bytes.
    for (int i = 0; i < 60; ++i) wide60 += "é";
    wide61 = wide60 + "é";
    const std::string long61(61, 'x');

    struct Case {
        std::string what;
        Json body;
        // The empty text doubles as the switch between the two halves of the loop: a refusal is
        // compared and nothing more, while an opened bill has its fields checked.
        std::string refusal;  // empty: opens
        std::string label = "";
        std::optional<std::int64_t> table = std::nullopt;
    };
    // The order of the cases counts. Kofi, T1 and Patio 3 take numbers 1 to 3 and the counter bill
    // without a label takes 4, which the audit check at the end relies on; the refusals between
    // them use no number.
    const std::vector<Case> cases = {
        {"a tab with a name", {{"kind", "TAB"}, {"label", "  Kofi  "}}, "", "Kofi"},
        {"a tab without one", {{"kind", "TAB"}, {"label", "   "}}, "give the tab a name"},
        {"at a table", {{"kind", "TABLE"}, {"tableId", t1}, {"label", "ignored"}}, "", "T1", t1},
        {"at a table taken off the floor", {{"kind", "TABLE"}, {"tableId", gone}}, "that table isn't on the floor plan"},
        {"at no such table", {{"kind", "TABLE"}, {"tableId", 999}}, "that table isn't on the floor plan"},
        {"a table without a table", {{"kind", "TABLE"}}, "say which table"},
        {"a table by name alone", {{"kind", "TABLE"}, {"label", "Patio 3"}}, "", "Patio 3"},
        {"at the counter without a label", {{"kind", "COUNTER"}}, "", ""},
        {"a takeaway keeps no table", {{"kind", "TAKEAWAY"}, {"label", "Ama"}, {"tableId", t1}}, "", "Ama"},
        {"a kind in lower case", {{"kind", "table"}, {"label", "T1"}}, "choose table, counter, takeaway or tab"},
        {"200 guests", {{"kind", "COUNTER"}, {"covers", 200}}, "", ""},
        {"201 guests", {{"kind", "COUNTER"}, {"covers", 201}}, "the number of guests doesn't look right"},
        {"fewer than none", {{"kind", "COUNTER"}, {"covers", -1}}, "the number of guests doesn't look right"},
        {"61 letters", {{"kind", "TAB"}, {"label", long61}}, "", long61.substr(0, 60)},
        {"60 two-byte letters", {{"kind", "TAB"}, {"label", wide60}}, "", wide60},
        {"61 two-byte letters", {{"kind", "TAB"}, {"label", wide61}}, "", wide60},
        {"a bar that is shut", {{"kind", "COUNTER"}, {"barId", shut_bar}}, "that bar isn't in use"},
        {"a store for a bar", {{"kind", "COUNTER"}, {"barId", store}}, "that bar isn't in use"},
        {"a kitchen for a bar", {{"kind", "COUNTER"}, {"barId", kitchen}}, "that bar isn't in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted afresh for each case, because bills from earlier cases stay in the table.
        const auto before = count("SELECT count(*) FROM orders");
        auto res = open(c.body);
        if (!c.refusal.empty()) {
            EXPECT_EQ(refusal_text(res), c.refusal);
            EXPECT_EQ(count("SELECT count(*) FROM orders"), before);
            continue;
        }
        ASSERT_EQ(res.status, 200) << res.body;
        const auto bill = res.json();
        EXPECT_EQ(bill["kind"], c.body["kind"]);
        EXPECT_EQ(bill["label"], c.label);
        // A bill without a table answers with an explicit null, so the takeaway that sent a
        // tableId must come back with null as well.
        EXPECT_EQ(bill["tableId"], c.table ? Json(*c.table) : Json(nullptr));
        // A body that names no guests is expected to give 0.
        EXPECT_EQ(bill["covers"], c.body.value("covers", 0));
    }
    // Leaving the kind out is turned down with status 422, apart from the worded refusal that a
    // kind in the wrong case gets.
    EXPECT_EQ(open(Json{{"label", "no kind"}}).status, 422);
    // An empty label still leaves a space between the kind and the bracket.
    EXPECT_THAT(audit_rows("orders"), ::testing::Contains("open|Opened order #4 (COUNTER )|4|Owner"));
}

// The rates are copied onto the bill at opening, so a later change in the settings must not alter
// what an open bill charges.
TEST_F(OrdersApi, ABillKeepsTheRulesItOpenedUnder) {
    // The service charge has a rate of 10 but is switched off, so the first bill must store 0 and
    // not 10. Tax is on at 15 and included in the prices.
    rows.sql("UPDATE app_settings SET service_charge_enabled = 0, service_charge_rate = 10, tax_enabled = 1, "
             "tax_rate = 15, prices_include_tax = 1");
    const auto first = opened({{"kind", "TAB"}, {"label", "Kofi"}, {"note", "  birthday  "}});
    // Turns each switch the other way and leaves the rates alone: the second bill then gets
    // service 10 and tax 0, while the first keeps 0 and 15.
    rows.sql("UPDATE app_settings SET service_charge_enabled = 1, tax_enabled = 0, prices_include_tax = 0");
    const auto second = opened({{"kind", "TAB"}, {"label", "Ama"}});

    const auto terms = [&](std::int64_t id) {
        return rows.text("SELECT service_rate || ' ' || tax_rate || ' ' || tax_inclusive FROM orders WHERE id = ?1", id);
    };
    EXPECT_EQ(terms(first), "0.0 15.0 1");
    EXPECT_EQ(terms(second), "10.0 0.0 0");
    const auto bill = get("/api/orders/" + std::to_string(first), admin).json();
    EXPECT_EQ(bill["note"], "birthday");
    EXPECT_EQ(bill["businessDay"], kTonight);
    EXPECT_EQ(bill["openedBy"], "Owner");
    // Comparing the dumped text pins the order of the keys and the number format as well as the
    // values.
    EXPECT_EQ(bill["totals"].dump(), R"({"subtotal":0.0,"discount":0.0,"serviceRate":0.0,"service":0.0,"taxRate":15.0,)"
                                      R"("taxInclusive":true,"tax":0.0,"total":0.0,"paid":0.0,"balance":0.0})");
}

// A phone that loses the answer can send its request again under the same reference. The second
// try must return the stored bill without using a number or writing an audit row.
TEST_F(OrdersApi, AClientRefOpensOneBillAndARefusalUsesNoNumber) {
    const auto first = open({{"kind", "TAB"}, {"label", "Kofi"}, {"clientRef", "phone-1:17"}});
    ASSERT_EQ(first.status, 200);
    // Taken after the first opening, so any row added by the resent request would show as a
    // difference.
    const auto audits = audit_rows("orders").size();
    // The same reference, with blanks around it and a different body, answers the same bill.
    const auto again = open({{"kind", "COUNTER"}, {"label", "other"}, {"clientRef", "  phone-1:17 "}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 1);
    EXPECT_EQ(order_counter(), 1);
    EXPECT_EQ(audit_rows("orders").size(), audits);

    // References of blanks are none: two bills.
    opened({{"kind", "COUNTER"}, {"clientRef", "   "}});
    opened({{"kind", "COUNTER"}, {"clientRef", "   "}});
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 3);

    // A reference of 81 bytes is refused after the bill was written: nothing stays, not even
    // the number.
    EXPECT_EQ(refusal_text(open({{"kind", "COUNTER"}, {"clientRef", std::string(81, 'r')}})), "that request reference is too long");
    EXPECT_EQ(count("SELECT count(*) FROM orders"), 3);
    EXPECT_EQ(order_counter(), 3);
    // 80 bytes is the longest reference accepted. Number 4 directly follows the three bills above,
    // so the refused try gave its number back.
    const auto fourth = open({{"kind", "COUNTER"}, {"clientRef", std::string(80, 'r')}}).json();
    EXPECT_EQ(fourth["orderNo"], 4);
    // The reference is stored with the action and the id of the bill it led to, which is what a
    // later request can be matched against.
    EXPECT_EQ(rows.text("SELECT kind || ' ' || order_id FROM client_requests WHERE ref = ?1", std::string(80, 'r')),
              "open " + std::to_string(fourth["id"].get<std::int64_t>()));
}

// Twelve threads send six references, each of them twice. Whichever of a pair comes first, both
// must be answered with one bill.
TEST_F(OrdersApi, ParallelOpeningsGetNumbersWithoutGapsAndAResentOneStaysOneBill) {
    constexpr int kRefs = 6;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves while they run; no lock is needed.
    std::vector<ClientResponse> answers(kRefs * 2);
    {
        // The inner block ends the life of this vector, and a jthread joins when destroyed, so the
        // answers are complete before they are read below.
        std::vector<std::jthread> phones;
        for (int i = 0; i < kRefs * 2; ++i)
            phones.emplace_back([&, i] {
                answers[i] = open({{"kind", "TAB"}, {"label", "Tab " + std::to_string(i % kRefs)},
                                   {"clientRef", "ref-" + std::to_string(i % kRefs)}});
            });
    }
    std::set<std::int64_t> numbers;
    // Requests i and i + 6 carry the same reference, for example 0 and 6 both send ref-0, so their
    // ids must match.
    for (int i = 0; i < kRefs; ++i) {
        ASSERT_EQ(answers[i].status, 200) << answers[i].body;
        ASSERT_EQ(answers[i + kRefs].status, 200) << answers[i + kRefs].body;
        EXPECT_EQ(answers[i].json()["id"], answers[i + kRefs].json()["id"]);
        numbers.insert(answers[i].json()["orderNo"].get<std::int64_t>());
    }
    // Six different numbers from 1 to 6 mean that none was given twice and none was lost to a
    // resent request.
    EXPECT_EQ(numbers, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(count("SELECT count(*) FROM orders"), kRefs);
}

// The bar named in the request comes first, then the bar of the table's area if it is in use, and
// otherwise the bill has none.
TEST_F(OrdersApi, ABillAtATableCleansItAndTakesTheBarOfItsArea) {
    const auto bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");
    const auto other_bar = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Roof bar', 'BAR')");
    const auto shut_bar = rows.sql("INSERT INTO stock_locations (name, kind, active) VALUES ('Shut bar', 'BAR', 0)");
    rows.sql("UPDATE areas SET bar_id = ?1 WHERE id = 1", bar);
    // Area 2 points at a bar that is shut. The table there can still be opened, but the bill must
    // not take over that bar.
    rows.sql("UPDATE areas SET bar_id = ?1 WHERE id = 2", shut_bar);
    const auto indoor = rows.table("I1", 1);
    const auto terrace = rows.table("E1", 2);
    // Marks both tables first, so a flag of 0 afterwards can come only from opening a bill there.
    rows.sql("UPDATE dining_tables SET needs_cleaning = 1");

    EXPECT_EQ(open({{"kind", "TABLE"}, {"tableId", indoor}}).json()["barId"], bar);
    EXPECT_EQ(flag(indoor), "0");
    EXPECT_EQ(open({{"kind", "TABLE"}, {"tableId", terrace}}).json()["barId"], nullptr);
    EXPECT_EQ(flag(terrace), "0");
    const auto chosen = open({{"kind", "TABLE"}, {"tableId", indoor}, {"barId", other_bar}}).json();
    EXPECT_EQ(chosen["barId"], other_bar);
    EXPECT_EQ(chosen["barName"], "Roof bar");
    EXPECT_EQ(open({{"kind", "COUNTER"}}).json()["barId"], nullptr);
}

// Without a status the list holds open bills, whatever their day, because a bill left open last
// night must not drop out of sight. Other statuses are limited to one day, tonight unless the
// query names one.
TEST_F(OrdersApi, ListsOpenBillsOfEveryDayOrOneDaysBillsByStatus) {
    const auto old_open = rows.bill("2024-03-09");
    const auto old_paid = rows.bill("2024-03-09", "PAID");
    const auto old_cancelled = rows.bill("2024-03-09", "CANCELLED");
    const auto open_tonight = rows.bill();
    const auto paid_tonight = rows.bill(kTonight, "PAID");
    // All voided: nothing left on it.
    rows.void_of(open_tonight, rows.item(open_tonight, 2, 50), 2, 50);
    const auto ids = [&](const ClientResponse& res) {
        std::vector<std::int64_t> out;
        for (const auto& o : res.json()) out.push_back(o["id"]);
        return out;
    };
    using Ids = std::vector<std::int64_t>;
    // Later bills come first. For open bills the day isn't even parsed, so not-a-day passes, while
    // %20 on both sides of a day is trimmed away.
    const std::vector<std::pair<std::string, Ids>> lists = {
        {"", {open_tonight, old_open}},
        {"?status=OPEN&day=2020-01-01", {open_tonight, old_open}},
        {"?status=OPEN&day=not-a-day", {open_tonight, old_open}},
        {"?status=PAID", {paid_tonight}},
        {"?status=ALL&day=2024-03-09", {old_cancelled, old_paid, old_open}},
        {"?status=CANCELLED&day=%202024-03-09%20", {old_cancelled}},
        {"?status=ALL&day=2024-03-10", {}},
    };
    for (const auto& [query, expected] : lists) {
        auto res = list(query);
        ASSERT_EQ(res.status, 200) << query << ": " << res.body;
        EXPECT_EQ(ids(res), expected) << query;
    }
    EXPECT_EQ(list("?status=ALL&day=2024-03-10").body, "[]");
    // An empty status is not the same as a missing one and is refused. Statuses are exact, so paid
    // in lower case fails too, and outside the open list a bad or empty day is an error.
    for (const auto& [query, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"?status=paid", "unknown order status"},
             {"?status=", "unknown order status"},
             {"?status=PAID&day=09/03/2024", "the day must be a date (YYYY-MM-DD)"},
             {"?status=ALL&day=", "the day must be a date (YYYY-MM-DD)"},
         })
        EXPECT_EQ(refusal_text(list(query)), refusal) << query;

    const auto row = list("").json()[0];
    EXPECT_EQ(row.dump(), R"({"id":)" + std::to_string(open_tonight) + R"(,"orderNo":4,"kind":"COUNTER","label":"",)"
                          R"("covers":0,"status":"OPEN","businessDay":"2025-03-01","openedBy":"Owner","openedById":1,)"
                          R"("openedAt":"2025-03-01T20:00:00.000Z","closedAt":null,"itemCount":0,"tableId":null,)"
                          R"("billRequestedAt":null,"totals":{"subtotal":0.0,"discount":0.0,"serviceRate":0.0,)"
                          R"("service":0.0,"taxRate":0.0,"taxInclusive":true,"tax":0.0,"total":0.0,"paid":0.0,)"
                          R"("balance":0.0}})");
    // 3 x 20 = 60 less a payment of 10 leaves 50. The item count adds up quantities, so one line
    // of three counts as 3.
    rows.item(old_open, 3, 20);
    rows.payment(old_open, 10);
    // The old bill sits at index 1, behind tonight's later one.
    const auto with_items = list("").json()[1];
    EXPECT_EQ(with_items["itemCount"], 3);
    EXPECT_EQ(with_items["totals"]["balance"], 50.0);
}

TEST_F(OrdersApi, ReadingABillThatIsNotThereIsNotFound) {
    auto res = get("/api/orders/999", admin);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, error_body("not found"));
    // The body would be acceptable for a real bill, so the 404 is down to the id.
    EXPECT_EQ(send("PUT", "/api/orders/999", R"({"kind":"TAB","label":"x"})", admin).status, 404);
    EXPECT_EQ(send("POST", "/api/orders/999/bill", "{}", admin).status, 404);
}

// The flag follows the last open bill to leave a table, while a bill arriving at a table clears
// the flag there.
TEST_F(OrdersApi, MovingABillFlagsTheTableItLeftOnceNoBillIsOpenThere) {
    const auto a = rows.table("A");
    const auto b = rows.table("B");
    const auto bill = opened({{"kind", "TABLE"}, {"tableId", a}, {"covers", 2}, {"note", "window"}});
    // B starts out marked, so the 0 expected after the move shows that arriving cleared it.
    rows.sql("UPDATE dining_tables SET needs_cleaning = 1 WHERE id = ?1", b);

    auto moved = change(bill, {{"kind", "TABLE"}, {"tableId", b}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["label"], "B");
    EXPECT_EQ(moved.json()["tableId"], b);
    // A whole header: what the body leaves out takes its default.
    EXPECT_EQ(moved.json()["covers"], 0);
    EXPECT_EQ(moved.json()["note"], "");
    EXPECT_EQ(flag(a), "1");
    EXPECT_EQ(flag(b), "0");

    // Another bill still open at B: B stays as it is when this one leaves it by name alone.
    const auto neighbour = opened({{"kind", "TABLE"}, {"tableId", b}});
    auto by_name = change(bill, {{"kind", "TABLE"}, {"label", "Garden"}});
    EXPECT_EQ(by_name.json()["tableId"], nullptr);
    EXPECT_EQ(flag(b), "0");
    // With this bill gone to the counter nothing is open at B any more, and now the flag is set.
    change(neighbour, {{"kind", "COUNTER"}});
    EXPECT_EQ(flag(b), "1");

    const auto number = std::to_string(moved.json()["orderNo"].get<std::int64_t>());
    // Rows are in the order of the requests: 0 opens the bill, 1 moves it to B, 2 opens the
    // neighbour and 3 moves the bill to Garden. Another request above would shift these indexes.
    const auto audits = audit_rows("orders");
    EXPECT_EQ(audits[1], "update|Order #" + number + " is now TABLE B|" + std::to_string(bill) + "|Owner");
    EXPECT_EQ(audits[3], "update|Order #" + number + " is now TABLE Garden|" + std::to_string(bill) + "|Owner");
}

TEST_F(OrdersApi, AChangeKeepsTheBarUnlessTheNewTableHasOne) {
    const auto bar = rows.number("SELECT id FROM stock_locations WHERE name = 'Bar'");
    const auto roof = rows.sql("INSERT INTO stock_locations (name, kind) VALUES ('Roof bar', 'BAR')");
    // The terrace table lies in area 2, so moving there brings a bar of its own.
    rows.sql("UPDATE areas SET bar_id = ?1 WHERE id = 2", roof);
    const auto indoor = rows.table("I1", 1);
    const auto terrace = rows.table("E1", 2);
    const auto bill = opened({{"kind", "TABLE"}, {"tableId", indoor}, {"barId", bar}});
    EXPECT_EQ(change(bill, {{"kind", "TABLE"}, {"tableId", indoor}}).json()["barId"], bar);
    EXPECT_EQ(change(bill, {{"kind", "TABLE"}, {"tableId", terrace}}).json()["barId"], roof);
    // Going to the counter names neither a table nor a bar, and the bill keeps the roof bar it
    // picked up on the terrace.
    EXPECT_EQ(change(bill, {{"kind", "COUNTER"}}).json()["barId"], roof);
}

TEST_F(OrdersApi, AClosedBillCannotBeChangedOrAskedFor) {
    const auto paid = rows.bill(kTonight, "PAID");
    const auto cancelled = rows.bill(kTonight, "CANCELLED");
    EXPECT_EQ(refusal_text(change(paid, {{"kind", "TAB"}, {"label", "x"}})), "order #1 is already closed");
    EXPECT_EQ(refusal_text(send("POST", "/api/orders/" + std::to_string(cancelled) + "/bill", "{}", admin)),
              "order #2 is already closed");
    // Closing stops changes, not reading.
    EXPECT_EQ(get("/api/orders/" + std::to_string(paid), admin).status, 200);
}

TEST_F(OrdersApi, TheFirstBillRequestStays) {
    const auto bill = rows.bill();
    const auto path = "/api/orders/" + std::to_string(bill) + "/bill";
    auto first = send("POST", path, "{}", admin);
    ASSERT_EQ(first.status, 200) << first.body;
    // An ISO time in UTC with milliseconds, such as 2025-03-01T20:50:00.000Z, is 24 characters
    // long.
    const std::string at = first.json()["billRequestedAt"];
    EXPECT_EQ(at.size(), 24u);
    // Plants a recognisable time: if the second request wrote the time again, 20:50 would be gone
    // from the answer.
    rows.sql("UPDATE orders SET bill_requested_at = '2025-03-01T20:50:00.000Z' WHERE id = ?1", bill);
    EXPECT_EQ(send("POST", path, "{}", admin).json()["billRequestedAt"], "2025-03-01T20:50:00.000Z");
    // The bill row was inserted directly, and asking for the bill twice adds no audit row either.
    EXPECT_TRUE(audit_rows("orders").empty());
}

TEST_F(OrdersApi, EveryoneButTheKitchenWorksWithBills) {
    const auto waiter = add_signed_in("Wendy", server::Role::WAITER);
    const auto cook = add_signed_in("Cook", server::Role::KITCHEN);
    auto mine = open({{"kind", "TAB"}, {"label", "Kofi"}}, waiter.cookie);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(mine.json()["openedBy"], "Wendy");
    const auto id = std::to_string(mine.json()["id"].get<std::int64_t>());
    // Each route is tried with the cook's cookie and with none: a known person without the right
    // gets 403, an unknown one 401.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/orders"}, {"POST", "/api/orders"}, {"GET", "/api/orders/" + id},
             {"PUT", "/api/orders/" + id}, {"POST", "/api/orders/" + id + "/bill"}}) {
        EXPECT_EQ(call(method, path, cook.cookie).status, 403) << method << " " << path;
        EXPECT_EQ(call(method, path, "").status, 401) << method << " " << path;
    }
}

}  // namespace
