/*
 * Tests the floor plan that the API answers, and the cleaning and moving that change it. The
 * fixture fixes the wall clock, because which bookings count as tonight's depends on the time.
 * Tests write orders, payments, bookings and flags directly with SQL, then read the result through
 * the API. Cleaning and moving answer with the new plan themselves, and that answer is compared
 * with a fresh read.
 */
#include "menu_fixture.hpp"

#include <cstdlib>
#include <ctime>

#include "clock.hpp"

using namespace tapfold;
using namespace tapfold::test;
using namespace std::chrono;

namespace {

clock::WallTime utc(year_month_day day, hours at) { return sys_days{day} + at; }

// The floor on the night of 1 March 2025, at 21:00 on the PC (kept in UTC).
class FloorPlanView : public MenuFloorTest {
protected:
    // The time zone and the clock are set before the base class runs its own set-up, so whatever
    // that does already sees the test's time.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        set_time(utc(2025y / 3 / 1, 21h));
        MenuFloorTest::SetUp();
    }
    // Takes the fixed time away again, so that it doesn't carry over into tests that run later in
    // the same process.
    void TearDown() override { clock::set_wall_clock_for_tests({}); }
    void set_time(clock::WallTime t) {
        // The time is captured by value because the function is kept after this call returns.
        clock::set_wall_clock_for_tests([t] { return t; });
    }

    void line(std::int64_t order, int quantity, double price) {
        sql("INSERT INTO order_items (order_id, name, quantity, unit_price, business_day) "
            "VALUES (?1, 'Beer', ?2, ?3, '2025-03-01')",
            order, quantity, price);
    }
    // Takes the next free receipt number, starting from 1 when there are no payments yet.
    void payment(std::int64_t order, double amount, bool voided = false) {
        const auto receipt = count("SELECT ifnull(max(receipt_no), 0) + 1 FROM payments");
        sql("INSERT INTO payments (receipt_no, order_id, method, amount, business_day, voided) "
            "VALUES (?1, ?2, 'CASH', ?3, '2025-03-01', ?4)",
            receipt, order, amount, voided);
    }
    std::int64_t booking(std::optional<std::int64_t> table_id, const std::string& day, const std::string& time,
                         const std::string& status = "BOOKED") {
        return sql("INSERT INTO reservations (name, res_date, res_time, guests, table_id, min_spend, status) "
                   "VALUES ('Kofi', ?1, ?2, 6, ?3, 500000, ?4)",
                   day, time, table_id, status);
    }
    // Gives JSON null when no table in the plan has the name.
    Json table_named(const Json& plan, const std::string& name) {
        for (const auto& t : plan["tables"])
            if (t["name"] == name) return t;
        return nullptr;
    }
    // One "name status" string per table in the plan's order, so a single comparison checks which
    // tables are listed, their order and their state.
    std::vector<std::string> statuses(const Json& plan) {
        std::vector<std::string> out;
        for (const auto& t : plan["tables"]) out.push_back(t["name"].get<std::string>() + " " + t["status"].get<std::string>());
        return out;
    }
    std::vector<std::int64_t> bill_ids(const Json& t) {
        std::vector<std::int64_t> out;
        for (const auto& b : t["bills"]) out.push_back(b["id"]);
        return out;
    }
    void flag(std::int64_t table_id) { sql("UPDATE dining_tables SET needs_cleaning = 1 WHERE id = ?1", table_id); }
};

// The tables together fix the precedence of the states: a bill asked for comes before an open
// bill, then cleaning, then a booking, then free. T1 qualifies for the first four at once and must
// show BILL.
TEST_F(FloorPlanView, EachTableShowsItsStateFromItsBillsItsFlagAndTonightsBooking) {
    sql("UPDATE areas SET bar_id = 2 WHERE id = 1");
    sql("UPDATE areas SET active = 0 WHERE id = 3");
    // Zed is inactive and Cook is KITCHEN, so neither may appear in the plan's staff list, yet
    // Zed's name must still show on the table he is assigned to.
    const auto zed = add_user("Zed", server::Role::WAITER, "5678", false, false);
    add_user("Cook", server::Role::KITCHEN, "5678");

    // T1: two open bills, the later one asked for; also flagged and booked.
    const auto t1 = table("T1");
    const auto older = bill(t1, "T1");
    sql("UPDATE orders SET covers = 3, opened_at = '2025-03-01T19:00:00.000Z', service_rate = 10, tax_rate = 15, "
        "tax_inclusive = 0, discount_amount = 20 WHERE id = ?1",
        older);
    line(older, 2, 50);
    payment(older, 50);
    payment(older, 500, true);
    const auto asked = bill(t1, "T1");
    // Clearing opened_by covers a bill with nobody recorded as its opener, which the plan must
    // answer with null.
    sql("UPDATE orders SET bill_requested_at = '2025-03-01T20:30:00.000Z', opened_by = NULL WHERE id = ?1", asked);
    flag(t1);
    booking(t1, "2025-03-01", "22:00");
    // T2: an open bill on a flagged table, looked after by someone who has left.
    const auto t2 = table("T2");
    bill(t2, "T2");
    flag(t2);
    sql("UPDATE dining_tables SET waiter_id = ?1 WHERE id = ?2", zed, t2);
    // T3: flagged and booked, no bill.
    const auto t3 = table("T3");
    flag(t3);
    booking(t3, "2025-03-01", "20:00");
    // T4: two bookings tonight; the earlier one counts.
    const auto t4 = table("T4");
    booking(t4, "2025-03-01", "20:00");
    // Added second but earlier in the evening, so choosing by insertion order instead of by time
    // would pick the wrong booking.
    const auto first = booking(t4, "2025-03-01", "19:30");
    // T5: nothing that counts.
    const auto t5 = table("T5");
    // Only a booking still in the BOOKED status holds a table. The three after these fail on the
    // date or on having no table.
    for (auto status : {"SEATED", "CANCELLED", "NO_SHOW"}) booking(t5, "2025-03-01", "19:00", status);
    booking(t5, "2025-03-02", "19:00");
    booking(t5, "2025-02-28", "19:00");
    booking(std::nullopt, "2025-03-01", "19:00");
    // T6: off the floor, with a bill; T7: on the floor in an area that is not.
    const auto t6 = table("T6");
    bill(t6, "T6");
    sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", t6);
    table("T7", 3);

    auto res = get("/api/floor", admin);
    ASSERT_EQ(res.status, 200);
    const auto plan = res.json();
    // T6 is missing because it is inactive itself. T7 is listed although its area is inactive and
    // left out of the areas.
    EXPECT_EQ(statuses(plan), (std::vector<std::string>{"T1 BILL", "T2 OCCUPIED", "T3 CLEANING", "T4 RESERVED", "T5 FREE",
                                                        "T7 FREE"}));
    EXPECT_EQ(names(plan["areas"]), (std::vector<std::string>{"Indoor", "Terrace"}));
    EXPECT_EQ(plan["areas"][0]["barName"], "Bar");
    EXPECT_EQ(plan["areas"][1]["barId"], nullptr);
    EXPECT_EQ(plan["areas"][1]["barName"], nullptr);
    EXPECT_EQ(names(plan["staff"]), (std::vector<std::string>{"Owner"}));

    const auto one = table_named(plan, "T1");
    EXPECT_EQ(bill_ids(one), (std::vector<std::int64_t>{older, asked}));
    // Subtotal 100, discount 20, service 10 % = 8, tax 15 % on top = 13.20; 50 paid, the voided 500 not.
    EXPECT_EQ(one["bills"][0].dump(), Json({{"id", older}, {"orderNo", 1}, {"covers", 3}, {"openedBy", "Owner"},
                                            {"openedAt", "2025-03-01T19:00:00.000Z"}, {"billRequested", false},
                                            {"total", 101.2}, {"balance", 51.2}})
                                          .dump());
    EXPECT_EQ(one["bills"][1]["openedBy"], nullptr);
    EXPECT_EQ(one["bills"][1]["billRequested"], true);
    // This bill has no lines, so it comes to zero but is still listed.
    EXPECT_EQ(one["bills"][1]["total"], 0.0);
    // The flag is reported separately from the state, so it stays visible although BILL hides
    // CLEANING.
    EXPECT_EQ(one["needsCleaning"], true);

    EXPECT_EQ(table_named(plan, "T2")["waiterName"], "Zed");
    EXPECT_EQ(table_named(plan, "T3")["booking"]["time"], "20:00");
    // Compared as text, so the spend must come out as the decimal 500000.0; comparing values would
    // also accept an integer.
    EXPECT_EQ(table_named(plan, "T4")["booking"].dump(), Json({{"id", first}, {"name", "Kofi"}, {"time", "19:30"},
                                                                {"guests", 6}, {"minSpend", 500000.0}})
                                                              .dump());
    EXPECT_EQ(table_named(plan, "T5")["booking"], nullptr);
    EXPECT_EQ(table_named(plan, "T5")["bills"], Json::array());

    // Everything, inactive areas and tables included, worked out the same way.
    const auto all = floor("?all=true");
    EXPECT_EQ(names(all["areas"]), (std::vector<std::string>{"Indoor", "Terrace", "VIP"}));
    EXPECT_EQ(table_named(all, "T6")["status"], "OCCUPIED");
    // Asking for all=false equals leaving the parameter out, while any value such as 1 in place of
    // true or false is refused.
    EXPECT_EQ(floor("?all=false"), plan);
    EXPECT_EQ(get("/api/floor?all=1", admin).status, 400);
}

// At 02:00 on 2 March the night of 1 March is still running, so T1's booking counts and T2's does
// not. At 07:00 the cut-off has passed and the two swap.
TEST_F(FloorPlanView, AfterMidnightTonightsBookingsAreStillThoseOfTheDateTheNightBegan) {
    const auto t1 = table("T1");
    const auto t2 = table("T2");
    booking(t1, "2025-03-01", "23:00");
    booking(t2, "2025-03-02", "23:00");
    set_time(utc(2025y / 3 / 2, 2h));  // before the 06:00 cut-off
    EXPECT_EQ(statuses(floor()), (std::vector<std::string>{"T1 RESERVED", "T2 FREE"}));
    set_time(utc(2025y / 3 / 2, 7h));
    EXPECT_EQ(statuses(floor()), (std::vector<std::string>{"T1 FREE", "T2 RESERVED"}));
}

TEST_F(FloorPlanView, CleaningClearsTheFlagAndAnswersThePlanOfActiveTables) {
    const auto t1 = table("T1");
    const auto t2 = table("T2");
    const auto off = table("T3");
    for (auto t : {t1, t2, off}) flag(t);
    bill(t2, "T2");
    booking(t1, "2025-03-01", "22:00");
    sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", off);
    const auto clean = [&](std::int64_t id) { return post("/api/floor/tables/" + std::to_string(id) + "/clean", Json::object()); };

    auto res = clean(t1);
    ASSERT_EQ(res.status, 200);
    // The answer must match what a client would get by loading the plan again, so it can redraw
    // from it directly.
    EXPECT_EQ(res.json(), floor());
    EXPECT_EQ(statuses(res.json()), (std::vector<std::string>{"T1 RESERVED", "T2 OCCUPIED"}));

    // A table with a bill open is cleaned too; an inactive one as well, though the answer leaves it out.
    EXPECT_EQ(table_named(clean(t2).json(), "T2")["needsCleaning"], false);
    EXPECT_EQ(statuses(clean(off).json()), (std::vector<std::string>{"T1 RESERVED", "T2 OCCUPIED"}));
    // T3 reads FREE only if its flag was really cleared; otherwise it would still say CLEANING
    // here.
    EXPECT_EQ(table_named(floor("?all=true"), "T3")["status"], "FREE");
    EXPECT_EQ(clean(t1).status, 200);  // already clean
    EXPECT_EQ(clean(999).status, 404);
    // Cleaning leaves no audit entry.
    EXPECT_TRUE(audit_rows("floor").empty());
}

TEST_F(FloorPlanView, MovingATablesBillsTakesEveryOpenOneAndLeavesTheTableToBeCleaned) {
    const auto t1 = table("T1");
    const auto t2 = table("T2");
    const auto a = bill(t1, "T1");
    const auto b = bill(t1, "Kofi");
    // Gives the second bill a bar, a label of its own and a request for payment, to see which of
    // them survive the move.
    sql("UPDATE orders SET bar_id = 2, bill_requested_at = '2025-03-01T20:00:00.000Z' WHERE id = ?1", b);
    // A paid bill stays behind with its old table and label, as the record of where it was
    // settled.
    const auto paid = bill(t1, "T1", "PAID");
    const auto there = bill(t2, "T2");
    flag(t2);

    auto res = post("/api/floor/tables/" + std::to_string(t1) + "/move", {{"toTableId", t2}});
    ASSERT_EQ(res.status, 200);
    const auto plan = res.json();
    EXPECT_EQ(plan, floor());
    // T2 shows BILL because the request moved along with the bill. T1 is flagged for cleaning once
    // its guests have gone.
    EXPECT_EQ(statuses(plan), (std::vector<std::string>{"T1 CLEANING", "T2 BILL"}));
    EXPECT_EQ(bill_ids(table_named(plan, "T2")), (std::vector<std::int64_t>{a, b, there}));
    // T2 was flagged before the move; having guests seated there clears the flag.
    EXPECT_EQ(table_named(plan, "T2")["needsCleaning"], false);
    // Order numbers and the bar are kept, while both moved bills take the label T2, even the one
    // called Kofi. The inner ORDER BY puts the rows in id order for group_concat.
    EXPECT_EQ(text("SELECT group_concat(id || ' ' || table_id || ' ' || label || ' ' || order_no || ' ' || "
                   "ifnull(bar_id, '-'), ', ') FROM (SELECT * FROM orders ORDER BY id)"),
              std::to_string(a) + " " + std::to_string(t2) + " T2 1 -, " + std::to_string(b) + " " +
                  std::to_string(t2) + " T2 2 2, " + std::to_string(paid) + " " + std::to_string(t1) + " T1 3 -, " +
                  std::to_string(there) + " " + std::to_string(t2) + " T2 4 -");
    // The count covers the two bills that moved, not the one already at T2, and the entry refers
    // to the destination table.
    EXPECT_EQ(audit_rows("orders"),
              (std::vector<std::string>{"table.move|Moved 2 bill(s) from T1 to T2|" + std::to_string(t2) + "|Owner"}));
}

TEST_F(FloorPlanView, ARefusedMoveChangesNothing) {
    const auto t1 = table("T1");
    const auto empty = table("T5");
    const auto off = table("T9");
    sql("UPDATE dining_tables SET active = 0 WHERE id = ?1", off);
    bill(t1, "T1");
    // A paid bill doesn't count as open, so T5 has nothing to move.
    bill(empty, "T5", "PAID");
    flag(t1);
    const auto move = [&](std::int64_t from, std::int64_t to) {
        return post("/api/floor/tables/" + std::to_string(from) + "/move", {{"toTableId", to}});
    };
    // Records each order's table and label and each table's flag, the columns a move changes, to
    // compare after the refusals.
    const auto before = text("SELECT group_concat(table_id || label, ',') FROM orders") +
                        text("SELECT group_concat(needs_cleaning, ',') FROM dining_tables");

    // The calls follow the order of the checks. Equal ids are refused before either is looked up,
    // so 999 to 999 is not a 404. A missing source then answers 404 before the target is examined,
    // and the source's bills are checked last.
    EXPECT_EQ(refusal_text(move(999, 999)), "choose a different table");
    EXPECT_EQ(refusal_text(move(t1, t1)), "choose a different table");
    EXPECT_EQ(move(999, off).status, 404);
    EXPECT_EQ(refusal_text(move(t1, off)), "that table isn't on the floor plan");
    EXPECT_EQ(refusal_text(move(t1, 999)), "that table isn't on the floor plan");
    EXPECT_EQ(refusal_text(move(empty, t1)), "there is no open bill at T5");

    EXPECT_EQ(text("SELECT group_concat(table_id || label, ',') FROM orders") +
                  text("SELECT group_concat(needs_cleaning, ',') FROM dining_tables"),
              before);
    EXPECT_TRUE(audit_rows("orders").empty());
}

}  // namespace
