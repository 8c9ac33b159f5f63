// The Tonight dashboard through HTTP: its keys in order, what managers see, and what each other
// role sees in their place.
#include <gtest/gtest.h>

#include "report_night.hpp"

using namespace tapfold;
using namespace tapfold::test;
using server::Role;

namespace {

const std::vector<std::string> kDashboardKeys = {"businessDay", "openOrders", "openOwed",   "myOpenOrders",
                                                 "myTakings",   "takings",    "takingsTotal", "paidOrders",
                                                 "voids",       "discounts",  "stock"};
const std::vector<std::string> kManagerKeys = {"takings", "takingsTotal", "paidOrders", "voids", "discounts", "stock"};

class Dashboard : public ReportNight {
protected:
    void SetUp() override { seed_night(); }
};

TEST_F(Dashboard, AManagerSeesTheWholeNight) {
    const auto d = read("/api/dashboard", owner().cookie);
    EXPECT_EQ(keys_of(d), kDashboardKeys);
    EXPECT_EQ(d["businessDay"], kTonight);
    // Only the TAB is open: 3000 of wine less 1000 paid.
    EXPECT_EQ(d["openOrders"], 1);
    EXPECT_EQ(d["openOwed"], 2000.0);
    EXPECT_EQ(d["myOpenOrders"], 0);
    EXPECT_EQ(d["myTakings"], Json::array());
    // Dollars are one CASH_USD line in leones; the voided Orange Money and gate card count nowhere.
    EXPECT_EQ(d["takings"], Json::array({takings_line("CARD", 1, 2000), takings_line("CASH", 4, 19650),
                                         takings_line("CASH_USD", 1, 2500)}));
    EXPECT_EQ(d["takingsTotal"], 24150.0);
    EXPECT_EQ(d["paidOrders"], 3);
    EXPECT_EQ(d["voids"], takings_line("voids", 1, 1000));
    EXPECT_EQ(d["discounts"], takings_line("discounts", 1, 500));
    EXPECT_EQ(keys_of(d["stock"]), (std::vector<std::string>{"weekVariance", "weekCounts", "lastCount", "lowItems"}));
    EXPECT_EQ(d["stock"]["weekVariance"], -400.0);
    EXPECT_EQ(d["stock"]["weekCounts"], 1);
    EXPECT_TRUE(d["stock"]["lastCount"].is_object());
    EXPECT_NE(get("/api/dashboard").status, 200);
}

TEST_F(Dashboard, OtherRolesGetNullsInPlaceOfTheManagersFigures) {
    // A waiter sees their own open TAB and the cash they took, and what every open bill owes.
    const auto waiter = read("/api/dashboard", cookie_of(ama));
    EXPECT_EQ(keys_of(waiter), kDashboardKeys);
    EXPECT_EQ(waiter["openOrders"], 1);
    EXPECT_EQ(waiter["openOwed"], 2000.0);
    EXPECT_EQ(waiter["myOpenOrders"], 1);
    EXPECT_EQ(waiter["myTakings"], Json::array({takings_line("CASH", 1, 1000)}));
    for (const auto& key : kManagerKeys) EXPECT_TRUE(waiter[key].is_null()) << key;

    // The kitchen counts bills but sees no money: a zero and an empty list.
    const auto kitchen = read("/api/dashboard", add_signed_in("Kwame", Role::KITCHEN).cookie);
    EXPECT_EQ(keys_of(kitchen), kDashboardKeys);
    EXPECT_EQ(kitchen["openOrders"], 1);
    EXPECT_EQ(kitchen["openOwed"], 0.0);
    EXPECT_EQ(kitchen["myOpenOrders"], 0);
    EXPECT_EQ(kitchen["myTakings"], Json::array());
    for (const auto& key : kManagerKeys) EXPECT_TRUE(kitchen[key].is_null()) << key;
    EXPECT_NE(get("/api/dashboard", add_signed_in("Kofi", Role::KITCHEN).cookie).body.find("\"openOwed\":0.0"),
              std::string::npos);
}

TEST_F(Dashboard, ACarriedTabCountsAndAClosedDayMovesTheDayOn) {
    // A TAB carried on from an earlier night still counts as open and owed.
    const auto old_tab = bill_row("TAB", "OPEN", ama, bar, 0, "Old", "2025-02-20");
    line(old_tab, "Wine", 1, 3000, std::nullopt, ama);
    // A void on a cancelled bill still counts; a discount on one does not.
    const auto cancelled = bill_row("TABLE", "CANCELLED", ama, bar);
    rows.sql("UPDATE orders SET discount_amount = 700, discount_reason = 'gone', discount_by = 1 WHERE id = ?1", cancelled);
    const auto wine = line(cancelled, "Wine", 2, 3000, std::nullopt, ama);
    rows.void_of(cancelled, wine, 2, 3000, "Wine");
    const auto owner_cookie = owner().cookie;
    const auto d = read("/api/dashboard", owner_cookie);
    EXPECT_EQ(d["openOrders"], 2);
    EXPECT_EQ(d["openOwed"], 5000.0);
    EXPECT_EQ(d["voids"], takings_line("voids", 2, 7000));
    EXPECT_EQ(d["discounts"], takings_line("discounts", 1, 500));
    EXPECT_EQ(read("/api/dashboard", cookie_of(ama))["myOpenOrders"], 2);

    rows.sql("INSERT INTO day_closes (business_day, z_no, report) VALUES (?1, 1, '{}')", kTonight);
    EXPECT_EQ(read("/api/dashboard", owner_cookie)["businessDay"], "2025-03-02");
}

using QuietDashboard = ReportNight;

TEST_F(QuietDashboard, ANightWithNothingTakenHasEmptyListsAndZeros) {
    const auto d = read("/api/dashboard", owner().cookie);
    EXPECT_EQ(d["myTakings"], Json::array());
    EXPECT_EQ(d["takings"], Json::array());
    EXPECT_EQ(d["takingsTotal"], 0.0);
    EXPECT_EQ(d["paidOrders"], 0);
    EXPECT_EQ(d["voids"], takings_line("voids", 0, 0));
    EXPECT_EQ(d["discounts"], takings_line("discounts", 0, 0));
    EXPECT_EQ(d["openOrders"], 0);
    EXPECT_EQ(d["openOwed"], 0.0);
}

TEST_F(QuietDashboard, DollarsOfPaymentsDepositsAndTheGateMakeOneLineInLeones) {
    const auto drawer = rows.drawer(kOwnerId);
    const auto bill = rows.bill(kTonight, "PAID");
    rows.payment_into(drawer, bill, {.amount = 2500, .currency = "USD", .fx_tendered = 100});
    rows.payment_into(drawer, bill, {.amount = 9999, .currency = "USD", .fx_tendered = 400, .voided = true});
    rows.deposit_into(drawer, {.amount = 1250, .currency = "USD", .fx_tendered = 50});
    rows.entry_into(drawer, {.amount = 500, .currency = "USD", .fx_tendered = 20});
    rows.payment_into(drawer, bill, {.method = "CARD", .amount = 700});
    const auto d = read("/api/dashboard", owner().cookie);
    const auto lines = Json::array({takings_line("CARD", 1, 700), takings_line("CASH_USD", 3, 4250)});
    EXPECT_EQ(d["takings"], lines);
    EXPECT_EQ(d["myTakings"], lines);
    EXPECT_EQ(d["takingsTotal"], 4950.0);
    EXPECT_EQ(d["paidOrders"], 1);
}

}  // namespace
