// Day status, closing a day and reprinting its Z report, through the real server.
#include <gtest/gtest.h>

#include <map>

#include "close_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

using server::Role;

// The fixture signs in the owner and a manager before each test, so a test can go straight to its
// subject. The tests put drawers, bills and users into the database through rows, ask the server
// through get, send and close_day, and then compare its answers with what the tables hold
// afterwards.
class DayClose : public CloseNight {
protected:
    void SetUp() override {
        admin = owner().cookie;
        mo = add_signed_in("Mo", Role::MANAGER);
    }
    std::string admin;
    Person mo;
};

// Leftovers of earlier days count as open too. Asked about 1 March, the server lists Cy's drawer
// and Table 4 from 28 February, but leaves out the bill dated 2 March.
TEST_F(DayClose, StatusListsWhatIsOpenUpToTheDay) {
    const auto cy = rows.person("Cy");
    rows.drawer(cy, "2025-02-28");
    // With no opener on the row the answer must give openedBy as null, and the spaces round the
    // label must come back untouched.
    const auto table = bill_row("TABLE", "OPEN", std::nullopt, std::nullopt, 0, " Table 4 ", "2025-02-28");
    line(table, "Beer", 2, 1000);
    // A TAB is listed under openTabs and stays out of openBills, because a close carries it to the
    // next day, while an open TABLE or COUNTER bill blocks the close.
    const auto tab = bill_row("TAB", "OPEN", rows.person("Ama"), std::nullopt, 0, "Kofi");
    bill_row("COUNTER", "OPEN", 1, std::nullopt, 0, "", "2025-03-02");  // a later day's bill

    // %20 is an encoded space, so this also checks that the day is trimmed before it is read.
    auto res = get("/api/day?day=%202025-03-01%20", mo.cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto s = res.json();
    EXPECT_EQ(s["day"], kTonight);
    EXPECT_EQ(s["currentDay"], kTonight);
    EXPECT_TRUE(s["closed"].is_null());
    // The sizes are asserted before the elements are read, since indexing a const JSON array past
    // its end is undefined behaviour.
    ASSERT_EQ(s["openShifts"].size(), 1u);
    EXPECT_EQ(s["openShifts"][0]["userName"], "Cy");
    ASSERT_EQ(s["openBills"].size(), 1u);
    // Comparing the whole object also catches a key that is added or lost. The balance is 2 x 1000
    // = 2000.0.
    EXPECT_EQ(s["openBills"][0], (Json{{"id", table}, {"orderNo", rows.number("SELECT order_no FROM orders WHERE id = ?1", table)},
                                       {"kind", "TABLE"}, {"label", " Table 4 "}, {"businessDay", "2025-02-28"},
                                       {"openedBy", nullptr}, {"balance", 2000.0}, {"action", "PAY"}}));
    ASSERT_EQ(s["openTabs"].size(), 1u);
    EXPECT_EQ(s["openTabs"][0]["id"], tab);

    // An empty text, a wrong layout and a well-formed date that the calendar lacks (30 February)
    // must all get the same refusal.
    for (const auto* bad : {"", "03/01/2025", "2025-02-30"})
        EXPECT_EQ(refusal_text(get(std::string("/api/day?day=") + bad, mo.cookie)), "the day must be a date (YYYY-MM-DD)");
    EXPECT_EQ(get("/api/day", add_signed_in("Cash", Role::CASHIER).cookie).status, 403);
}

// The checklist offers for each blocking bill only what the server will take: a comped bill
// (its lines discounted to nothing) is settled as paid, not cancelled, which would need its
// items voided; settling it takes no money, so the manager needs no drawer for it.
TEST_F(DayClose, EachBlockingBillSaysWhatClosesIt) {
    // Owes 2 x 1000 with nothing paid, so the way out is PAY.
    const auto owes = bill_row("TABLE", "OPEN", std::nullopt, std::nullopt, 0, "T1");
    line(owes, "Beer", 2, 1000);
    const auto comped = bill_row("COUNTER", "OPEN", std::nullopt, std::nullopt, 0, "Owner's guest");
    line(comped, "Chicken", 1, 30000);
    // The discount equals the single line of 30000, which leaves a balance of 0 on a bill that
    // still has an item. That separates SETTLE from CANCEL, which is offered for the bill without
    // lines.
    rows.sql("UPDATE orders SET discount_amount = 30000, discount_reason = 'owner''s guest' WHERE id = ?1", comped);
    const auto empty = bill_row("COUNTER", "OPEN", std::nullopt, std::nullopt);
    const auto refunded = bill_row("COUNTER", "OPEN", std::nullopt, std::nullopt);
    const auto wine = line(refunded, "Wine", 1, 3000);
    // The void line has quantity -1 at the same price, so the bill comes to 3000 - 3000 = 0.
    rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, voids_item_id, void_reason, "
             "approved_by, business_day, added_by) VALUES (?1, 'VOID', 'Wine', -1, 3000, ?2, 'corked', 1, ?3, 1)",
             refunded, wine, kTonight);
    // The 3000 paid now stands against a bill worth nothing. The money has to be undone first,
    // hence VOID_PAYMENT rather than CANCEL.
    rows.sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, taken_by) "
             "VALUES (1, ?1, 'CASH', 3000, ?2, 1)",
             refunded, kTonight);

    // Asks the server afresh at each call, so the same check works before and after bills are
    // settled. The map is keyed by bill id, which keeps the order of the list out of the
    // comparison.
    const auto actions = [&] {
        std::map<std::int64_t, std::string> out;
        // The parsed answer is kept in a local because the loop below walks a reference into it.
        const auto status = get("/api/day?day=2025-03-01", mo.cookie).json();
        for (const auto& b : status["openBills"])
            out[b["id"].get<std::int64_t>()] = b["action"].get<std::string>();
        return out;
    };
    EXPECT_EQ(actions(), (std::map<std::int64_t, std::string>{
                             {owes, "PAY"}, {comped, "SETTLE"}, {empty, "CANCEL"}, {refunded, "VOID_PAYMENT"}}));

    // No amount is sent, and Mo has no drawer in this test; a bill with a balance of 0 needs
    // neither.
    auto settled = send("POST", "/api/orders/" + std::to_string(comped) + "/payments", Json{{"method", "CASH"}}.dump(),
                        mo.cookie);
    ASSERT_EQ(settled.status, 200) << settled.body;
    EXPECT_EQ(settled.json()["order"]["status"], "PAID");
    auto cancelled = send("POST", "/api/orders/" + std::to_string(empty) + "/cancel", "{}", mo.cookie);
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(actions(), (std::map<std::int64_t, std::string>{{owes, "PAY"}, {refunded, "VOID_PAYMENT"}}));
    // Settling turned the bill PAID without writing a payment, so no zero amount can turn up in
    // the takings.
    EXPECT_EQ(count("SELECT count(*) FROM payments WHERE order_id = " + std::to_string(comped)), 0);
    EXPECT_EQ(rows.text("SELECT group_concat(action || '|' || summary, ';') FROM audit_log WHERE entity_id = ?1", comped),
              "take|Closed order #2 with nothing to pay");
}

// Open bills exist from the start, yet the refusals name just the drawers until those are closed.
// The drawer check therefore comes before the bill check.
TEST_F(DayClose, RefusalsComeInOrderAndLeaveNothingBehind) {
    rows.drawer(rows.person("Di"), "2025-02-28");
    rows.drawer(rows.person("Ed"));
    const auto bill = bill_row("COUNTER", "OPEN", 1, std::nullopt);
    const auto second = bill_row("TABLE", "OPEN", 1, std::nullopt, 0, "Table 9");
    const auto no = [&](std::int64_t id) { return rows.text("SELECT order_no FROM orders WHERE id = ?1", id); };

    EXPECT_EQ(refusal_text(close_day({{"day", "2025-03-02"}}, admin)), "that day hasn't happened yet");
    EXPECT_EQ(refusal_text(close_day({{"day", "1 March"}}, admin)), "the day must be a date (YYYY-MM-DD)");
    // Ed's drawer belongs to 1 March, so it doesn't hold up the close of 28 February. The next
    // call names no day, which means tonight, and there both drawers are in the way.
    EXPECT_EQ(refusal_text(close_day({{"day", "2025-02-28"}}, admin)), "cash up every drawer first: Di");
    EXPECT_EQ(refusal_text(close_day(Json::object(), admin)), "cash up every drawer first: Di, Ed");
    // Written straight to the table, without a cash-up, to bring the close to its next check.
    rows.sql("UPDATE shifts SET status = 'CLOSED'");
    EXPECT_EQ(refusal_text(close_day(Json::object(), admin)), "settle or cancel the open bills first: #" + no(bill) + ", #" + no(second));
    rows.sql("UPDATE orders SET status = 'PAID'");

    // Nothing was used up by the refusals: the first close takes Z 1.
    EXPECT_EQ(count("SELECT count(*) FROM day_closes"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE area = 'shifts' AND action = 'day.close'"), 0);
    auto res = close_day({{"day", " 2025-03-01 "}}, admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["closed"]["zNo"], 1);
    // Naming the closed day gets this refusal. A repeat that names no day is read as the following
    // day and gets a different one, as the next test shows.
    EXPECT_EQ(refusal_text(close_day({{"day", kTonight}}, admin)), "2025-03-01 is already closed");
    EXPECT_EQ(close_day(Json::object(), add_signed_in("Cash", Role::CASHIER).cookie).status, 403);
}

// One TAB starts on 28 February and one on 1 March. The first close moves just the older one, to 1
// March; the second moves both to 2 March.
TEST_F(DayClose, TabsCarryOnAndZNumbersRunWithoutGaps) {
    // The assignment inside the argument list fills the fixture's ama, which the second TAB below
    // uses as its opener.
    const auto old_tab = bill_row("TAB", "OPEN", ama = rows.person("Ama", "WAITER"), std::nullopt, 0, "Kofi", "2025-02-28");
    line(old_tab, "Beer", 3, 1000);
    const auto tab = bill_row("TAB", "OPEN", ama, std::nullopt, 0, "Esi");
    const auto drawer = rows.drawer(rows.person("Cy"), "2025-02-28");

    // A TAB doesn't hold up the close but an open drawer does, and the refusal uses no Z number:
    // the close that follows still gets 1.
    EXPECT_EQ(refusal_text(close_day({{"day", "2025-02-28"}}, admin)), "cash up every drawer first: Cy");
    rows.sql("UPDATE shifts SET status = 'CLOSED' WHERE id = ?1", drawer);
    auto first = close_day({{"day", "2025-02-28"}}, admin);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["closed"]["zNo"], 1);
    // Only the TAB of the closed day or earlier moves on.
    EXPECT_EQ(first.json()["carriedTabs"].size(), 1u);
    EXPECT_EQ(rows.text("SELECT business_day FROM orders WHERE id = ?1", old_tab), "2025-03-01");

    auto second = close_day(Json::object(), mo.cookie);
    ASSERT_EQ(second.status, 200) << second.body;
    const auto z = second.json();
    EXPECT_EQ(z["day"], kTonight);
    EXPECT_EQ(z["closed"]["zNo"], 2);
    EXPECT_EQ(z["closed"]["closedBy"], "Mo");
    ASSERT_EQ(z["carriedTabs"].size(), 2u);
    EXPECT_EQ(z["carriedTabs"][0]["id"], old_tab);
    // The report shows the day the TAB had when the close began, while the row itself has already
    // moved on to 2 March.
    EXPECT_EQ(z["carriedTabs"][0]["businessDay"], "2025-03-01");
    EXPECT_EQ(z["carriedTabs"][0]["balance"], 3000.0);
    EXPECT_EQ(z["carriedTabs"][1]["id"], tab);
    EXPECT_EQ(rows.text("SELECT business_day FROM orders WHERE id = ?1", tab), "2025-03-02");
    EXPECT_EQ(audit_rows("shifts"),
              (std::vector<std::string>{"day.close|Closed 2025-02-28 — Z-report 1, 1 tab(s) carried on||Owner",
                                        "day.close|Closed 2025-03-01 — Z-report 2, 2 tab(s) carried on||Mo"}));

    // A repeated close (a double tap) must not close the night of 2 March before it began.
    EXPECT_EQ(refusal_text(close_day(Json::object(), mo.cookie)), "that day hasn't happened yet");
    EXPECT_EQ(count("SELECT count(*) FROM day_closes"), 2);
    // The counter still reads 2, so the refused repeat took no number and the next close would be
    // Z 3.
    EXPECT_EQ(rows.text("SELECT value FROM counters WHERE name = 'z'"), "2");

    auto status = get("/api/day?day=2025-03-01", admin).json();
    EXPECT_EQ(status["closed"]["zNo"], 2);
    // The current day follows the last close: once 1 March is closed it is 2 March.
    EXPECT_EQ(status["currentDay"], "2025-03-02");
}

// The report is stored as text when the day closes, and a reprint returns that text instead of
// working the figures out again.
TEST_F(DayClose, TheStoredReportIsAnsweredWordForWord) {
    seed_night();
    auto res = close_day(Json::object(), admin);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto stored = rows.text("SELECT report FROM day_closes WHERE business_day = ?1", kTonight);
    EXPECT_EQ(res.body, stored);
    // Parsing and dumping must give the same text, so neither key order nor number format may
    // change on the way.
    EXPECT_EQ(res.json().dump(), stored);
    // Keys in byte order at every level, the closer's name as it was.
    EXPECT_TRUE(stored.starts_with("{\"byBar\":[{\"bar\":\"Bar\","));
    EXPECT_NE(stored.find("\"closed\":{\"closedAt\":\""), std::string::npos);

    // Later sales on that day and a renamed closer change nothing in the reprint.
    const auto late = bill_row("COUNTER", "PAID", 1, std::nullopt);
    line(late, "Beer", 5, 1000);
    pay(late, {.amount = 5000, .by = 1});
    rows.sql("UPDATE users SET name = 'Boss' WHERE id = 1");
    auto reprint = get("/api/day/%202025-03-01%20/z", mo.cookie);
    ASSERT_EQ(reprint.status, 200) << reprint.body;
    EXPECT_EQ(reprint.body, stored);
    EXPECT_EQ(get("/api/day/2025-03-01", mo.cookie).status, 404);
    // The status reads the closer's name from the users table as it is now, unlike the report,
    // which keeps the name from the time of the close.
    EXPECT_EQ(get("/api/day?day=2025-03-01", mo.cookie).json()["closed"]["closedBy"], "Boss");

    EXPECT_EQ(get("/api/day/2025-03-02/z", mo.cookie).status, 404);
    EXPECT_EQ(refusal_text(get("/api/day/03-01-2025/z", mo.cookie)), "the day must be a date (YYYY-MM-DD)");
    // This goes past the server to the database, which must itself refuse to change a stored
    // report.
    auto rewrite = rows.conn().execute("UPDATE day_closes SET report = '{}'");
    ASSERT_FALSE(rewrite);
    EXPECT_NE(rewrite.error().debug().find("a closed day stays closed"), std::string::npos);
}

TEST_F(DayClose, AfterMidnightBeforeTheCutOffTheNightThatStartedIsClosed) {
    using namespace std::chrono;
    // At 02:00 on 2 March the night of 1 March is still running. The fake clock lives to the end
    // of the test, so both closes see the same time.
    FakeWallClock after_midnight{sys_days{2025y / 3 / 2} + 2h};
    auto res = close_day(Json::object(), admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json()["day"], kTonight);
    EXPECT_EQ(refusal_text(close_day(Json::object(), admin)), "that day hasn't happened yet");
}

// A clock that ran a day ahead closed the empty night of 2 March; put right, the clock's night is
// 1 March again while the current day is 3 March, where the sales since went. That day closes
// once something was done on it, and an empty one (a double tap) stays refused. On the clock's
// own night nothing of this matters.
enum class Night { Empty, OnlyACarriedTab, Begun };
// One row of the table below: whether the clock was a day ahead, what is on the current day, and
// whether its close should go through.
struct ClockCase {
    const char* name;
    bool clock_ran_ahead;
    Night night;
    bool closes;
    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
};

class ClockAheadClose : public DayClose, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockAheadClose, ADayAfterTheClocksClosesOnlyOnceItHasBegun) {
    using namespace std::chrono;
    const auto& c = GetParam();
    std::string day = kTonight;
    // Optional, because a case without a clock fault keeps the fixture's own time, and the others
    // need two clocks one after the other.
    std::optional<FakeWallClock> wall;
    if (c.clock_ran_ahead) {
        wall.emplace(sys_days{2025y / 3 / 2} + 21h);
        ASSERT_EQ(close_day(Json::object(), admin).status, 200);
        // The fast clock is taken down before the right one is set, so the two never overlap.
        wall.reset();
        wall.emplace(tonight_at_nine());
        day = "2025-03-03";
    }
    ASSERT_EQ(get("/api/day", mo.cookie).json()["currentDay"], day);
    if (c.night == Night::Begun) line(bill_row("COUNTER", "PAID", 1, std::nullopt, 0, "", day), "Beer", 1, 1000);
    // A carried TAB is work left from an earlier night, so it doesn't count as the day having
    // begun.
    if (c.night == Night::OnlyACarriedTab) bill_row("TAB", "OPEN", 1, std::nullopt, 0, "Kofi", day);

    const auto hint = get("/api/day", mo.cookie).json()["clockHint"];
    if (c.clock_ran_ahead) EXPECT_EQ(hint, "this PC's clock says 2025-03-01 21:00; check the date");
    else EXPECT_TRUE(hint.is_null());
    auto res = close_day(Json::object(), admin);
    if (c.closes) {
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json()["day"], day);
    } else {
        EXPECT_EQ(refusal_text(res), "that day hasn't happened yet");
        // The single row is the close made under the fast clock; the refused one added nothing.
        EXPECT_EQ(count("SELECT count(*) FROM day_closes"), c.clock_ran_ahead ? 1 : 0);
    }
}

// On a day past the clock's, a sale lets the close through, while an empty day or a lone TAB
// doesn't. On the clock's own night even an empty day closes. The last argument turns each case's
// name into its test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    BegunOrEmptyBeforeOrAfterTheClocksDay, ClockAheadClose,
    ::testing::Values(ClockCase{"AfterTheClocksDayWithASale", true, Night::Begun, true},
                      ClockCase{"AfterTheClocksDayEmpty", true, Night::Empty, false},
                      ClockCase{"AfterTheClocksDayWithOnlyACarriedTab", true, Night::OnlyACarriedTab, false},
                      ClockCase{"OnTheClocksDayWithASale", false, Night::Begun, true},
                      ClockCase{"OnTheClocksDayEmpty", false, Night::Empty, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
