// The waiters, voids and open-tabs reports through HTTP, on the fixture night and on small
// nights that show one rule each.
#include <gtest/gtest.h>

#include "report_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

struct Waiter {
    std::string name;
    int bills = 0, guests = 0;
    double sales = 0, average = 0;
    int voids = 0;
    double voids_amount = 0;
    int discounts = 0;
    double discounts_amount = 0, taken = 0;
};
Json waiter_row(const Waiter& w) {
    return {{"name", w.name},       {"bills", w.bills},
            {"guests", w.guests},   {"sales", w.sales},
            {"averageBill", w.average}, {"voids", w.voids},
            {"voidsAmount", w.voids_amount}, {"discounts", w.discounts},
            {"discountsAmount", w.discounts_amount}, {"taken", w.taken}};
}

class StaffReports : public ReportNight {
protected:
    std::string manager = owner().cookie;
    const std::string tonight_only = "?from=2025-03-01&to=2025-03-01";
};

TEST_F(StaffReports, WaitersOfTheFixtureNight) {
    seed_night();
    const auto r = read("/api/reports/waiters" + tonight_only, manager);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"from", "to", "waiters"}));
    // Ama opened A (7150 after the 500 discount) and D (1500); the unopened bill B is "?"; Ben
    // took the money: payments other than the deposit's, the deposit and the paid gate entry.
    EXPECT_EQ(r["waiters"], Json::array({waiter_row({"Ama", 2, 3, 8650, 4325, 1, 1000, 1, 500, 1000}),
                                         waiter_row({"?", 1, 0, 2000, 2000, 0, 0, 0, 0, 0}),
                                         waiter_row({"Ben", 0, 0, 0, 0, 0, 0, 0, 0, 23150})}));
    EXPECT_EQ(keys_of(r["waiters"][0]), (std::vector<std::string>{"name", "bills", "guests", "sales", "averageBill", "voids",
                                                                  "voidsAmount", "discounts", "discountsAmount", "taken"}));
}

TEST_F(StaffReports, TheAverageBillIsTakenFromTheRoundedSales) {
    const auto wes = rows.person("Wes", "WAITER");
    for (const double price : {100.0, 100.0, 100.01}) {
        const auto bill = bill_row("COUNTER", "PAID", wes, std::nullopt, 1);
        line(bill, "Beer", 1, price, std::nullopt, wes);
    }
    const auto r = read("/api/reports/waiters" + tonight_only, manager);
    ASSERT_EQ(r["waiters"].size(), 1u);
    EXPECT_EQ(r["waiters"][0], waiter_row({"Wes", 3, 3, 300.01, 100.0, 0, 0, 0, 0, 0}));
    EXPECT_NE(get("/api/reports/waiters" + tonight_only, manager).body.find("\"averageBill\":100.0"), std::string::npos);
}

TEST_F(StaffReports, VoidsOnACancelledBillAreListedAndCounted) {
    seed_night();
    // Ben voids a line on a bill later cancelled; its discount is listed nowhere.
    const auto cancelled = bill_row("TABLE", "CANCELLED", ama, bar);
    rows.sql("UPDATE orders SET discount_amount = 300, discount_reason = 'gone', discount_by = 1 WHERE id = ?1", cancelled);
    const auto gin = line(cancelled, "Gin", 2, 1500.125, std::nullopt, ama);
    rows.sql("INSERT INTO order_items (order_id, kind, name, quantity, unit_price, business_day, voids_item_id, "
             "void_reason, approved_by, added_by, added_at) VALUES (?1, 'VOID', 'Gin', -2, 1500.125, ?2, ?3, "
             "'sent back', 1, ?4, '2025-03-01T22:00:00.000Z')",
             cancelled, kTonight, gin, ben);
    // A discount on the open TAB is listed, but the waiters report counts paid bills only.
    rows.sql("UPDATE orders SET discount_amount = 200, discount_by = NULL WHERE id = ?1", bill_c);

    const auto r = read("/api/reports/voids" + tonight_only, manager);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"from", "to", "voids", "voidsTotal", "discounts", "discountsTotal"}));
    const auto order_no = [&](std::int64_t id) { return rows.number("SELECT order_no FROM orders WHERE id = ?1", id); };
    const Json voids = Json::array(
        {{{"day", kTonight}, {"at", "2025-03-01T20:02:00.000Z"}, {"orderNo", order_no(bill_a)}, {"item", "Beer"},
          {"quantity", 1}, {"amount", 1000.0}, {"reason", "spilt"}, {"askedBy", "Ama"}, {"approvedBy", "Owner"}},
         {{"day", kTonight}, {"at", "2025-03-01T22:00:00.000Z"}, {"orderNo", order_no(cancelled)}, {"item", "Gin"},
          {"quantity", 2}, {"amount", 3000.25}, {"reason", "sent back"}, {"askedBy", "Ben"}, {"approvedBy", "Owner"}}});
    EXPECT_EQ(r["voids"], voids);
    EXPECT_EQ(r["voidsTotal"], 4000.25);
    const Json discounts = Json::array(
        {{{"day", kTonight}, {"orderNo", order_no(bill_a)}, {"amount", 500.0}, {"reason", "regular"},
          {"approvedBy", "Owner"}, {"waiter", "Ama"}},
         {{"day", kTonight}, {"orderNo", order_no(bill_c)}, {"amount", 200.0}, {"reason", ""}, {"approvedBy", nullptr},
          {"waiter", "Ama"}}});
    EXPECT_EQ(r["discounts"], discounts);
    EXPECT_EQ(r["discountsTotal"], 700.0);

    const auto w = read("/api/reports/waiters" + tonight_only, manager)["waiters"];
    EXPECT_EQ(w[0]["name"], "Ama");
    EXPECT_EQ(w[0]["discounts"], 1);
    EXPECT_EQ(w[0]["discountsAmount"], 500.0);
    EXPECT_EQ(w[2], waiter_row({"Ben", 0, 0, 0, 0, 1, 3000.25, 0, 0, 23150}));
}

TEST_F(StaffReports, OpenTabsWithTheirNights) {
    // Cut-off 06:00 and the PC on UTC; today's business day is 1 March.
    seed_night();
    // Opened at 02:00 on 27 February, so on the night of the 26th, though carried on to tonight.
    const auto carried = bill_row("TAB", "OPEN", ama, bar, 0, "Moses", kTonight);
    rows.sql("UPDATE orders SET opened_at = '2025-02-27T02:00:00.000Z' WHERE id = ?1", carried);
    line(carried, "Wine", 1, 3000, std::nullopt, ama);
    // An opening time that does not read: the stored day counts instead. Same nights, more owed.
    const auto unreadable = bill_row("TABLE", "OPEN", std::nullopt, std::nullopt, 0, "T4", "2025-02-26");
    rows.sql("UPDATE orders SET opened_at = 'yesterday' WHERE id = ?1", unreadable);
    line(unreadable, "Chicken", 1, 5000);
    // Neither an empty bill nor one paid in full is listed.
    bill_row("COUNTER", "OPEN", ama, std::nullopt);
    const auto settled = bill_row("COUNTER", "OPEN", ama, std::nullopt);
    line(settled, "Soda", 1, 1500);
    pay(settled, {.amount = 1500, .by = ben});

    auto r = read("/api/reports/open-tabs", manager);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"tabs", "owed"}));
    ASSERT_EQ(r["tabs"].size(), 3u);
    const Json first = {{"id", unreadable},        {"orderNo", rows.number("SELECT order_no FROM orders WHERE id = ?1", unreadable)},
                        {"kind", "TABLE"},         {"label", "T4"},
                        {"openedAt", "yesterday"}, {"openedBy", nullptr},
                        {"businessDay", "2025-02-26"}, {"nights", 3},
                        {"total", 5000.0},         {"paid", 0.0},
                        {"balance", 5000.0}};
    EXPECT_EQ(r["tabs"][0], first);
    EXPECT_EQ(r["tabs"][1]["id"], carried);
    EXPECT_EQ(r["tabs"][1]["nights"], 3);
    EXPECT_EQ(r["tabs"][1]["businessDay"], kTonight);
    EXPECT_EQ(r["tabs"][2]["id"], bill_c);
    EXPECT_EQ(r["tabs"][2]["nights"], 0);
    EXPECT_EQ(r["tabs"][2]["paid"], 1000.0);
    EXPECT_EQ(r["owed"], 10000.0);

    // A cut-off that does not read as hours and minutes is midnight: 02:00 on the 27th is then
    // the night of the 27th.
    rows.sql("UPDATE app_settings SET day_cutoff = '6am'");
    r = read("/api/reports/open-tabs", manager);
    EXPECT_EQ(r["tabs"][1]["id"], carried);
    EXPECT_EQ(r["tabs"][1]["nights"], 2);
}

TEST_F(StaffReports, NoTodayIsAFaultOfTheServer) {
    // A close recorded on the last day of the calendar leaves no day after it to be today.
    rows.sql("INSERT INTO day_closes (business_day, z_no, report) VALUES ('9999-12-31', 1, '{}')");
    const auto res = get("/api/reports/open-tabs", manager);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, error_body("internal server error"));
    // The range reports read today even when both ends are given; a day that is no date is
    // answered as their bad day.
    EXPECT_EQ(refusal_text(get("/api/reports/voids?from=2025-03-01&to=2025-03-01", manager)),
              "the day must be a date (YYYY-MM-DD)");
}

TEST_F(StaffReports, WithoutTheSettingsRowEveryReportFails) {
    rows.sql("DELETE FROM app_settings");
    for (const auto* path : {"/api/reports/open-tabs", "/api/reports/items?from=2025-03-01&to=2025-03-01",
                             "/api/reports/waiters?from=2025-03-01&to=2025-03-01", "/api/dashboard"})
        EXPECT_EQ(get(path, manager).status, 500) << path;
}

TEST_F(StaffReports, OnlyManagersReadTheReports) {
    const auto waiter = add_signed_in("Wes", server::Role::WAITER).cookie;
    const auto cashier = add_signed_in("Cas", server::Role::CASHIER).cookie;
    const auto admin = add_signed_in("Ada", server::Role::ADMIN).cookie;
    const auto boss = add_signed_in("Max", server::Role::MANAGER).cookie;
    std::vector<RouteAccess> routes;
    for (const auto* path : {"/api/reports/items", "/api/reports/waiters", "/api/reports/voids", "/api/reports/open-tabs",
                             "/api/reports/day", "/api/day/2025-03-01/summary"})
        routes.push_back({"GET", path, {false, false, true, true}});
    routes.push_back({"GET", "/api/dashboard", {true, true, true, true}});
    expect_access(routes, {waiter, cashier, admin, boss});
}

}  // namespace
