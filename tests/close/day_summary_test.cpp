// Every figure of a hand-worked night, before its close and as its Z report froze it.
#include <gtest/gtest.h>

#include "close/day_summary.hpp"
#include "close_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Json keeps its keys in the order they were written, and that order counts when two objects are
// compared. Parsing the text into nlohmann::json sorts the keys at every level, so just the
// content is compared. Lists keep their order and are still checked for it.
nlohmann::json sorted(const Json& j) { return nlohmann::json::parse(j.dump()); }

// The shape shared by the takings, staff, station, item and deposit lists.
Json takings_line(const std::string& label, int count, double amount) {
    return {{"label", label}, {"count", count}, {"amount", amount}};
}

// Both the live summary and the Z report are checked against one list of figures for the same
// seeded night. Figures that the close changes, such as the bills still open, are left to the
// separate tests.
class DaySummaryNight : public CloseNight {
protected:
    void SetUp() override { seed_night(); }

    // Calls the summary directly, without the server. It throws on an error because GoogleTest's
    // ASSERT macros can't be used in a function that returns a value.
    Json summary_now() {
        auto s = server::api::day_summary(rows.conn(), kTonight);
        if (!s) throw std::runtime_error(s.error().debug());
        return server::api::to_json(*s);
    }
    // The figures that the Z report also carries. The report keeps its keys in byte order, so
    // objects are compared whatever the order of their keys.
    void expect_figures_of_the_night(const Json& written) {
        const auto s = sorted(written);
        EXPECT_EQ(s["day"], kTonight);
        // The lines add up to the total below: 2000 + 19650 + 2500 = 24150.
        EXPECT_EQ(s["takings"], sorted(Json::array({takings_line("CARD", 1, 2000), takings_line("CASH", 4, 19650), takings_line("CASH_USD", 1, 2500)})));
        EXPECT_EQ(s["takingsTotal"], 24150.0);
        // The same money split by who took it. Cash, for instance, is 1000 from Ama and 18650 from
        // Ben, which makes the 19650 above, in 1 + 3 = 4 payments.
        EXPECT_EQ(s["takingsByStaff"], sorted(Json::array({takings_line("Ama · CASH", 1, 1000), takings_line("Ben · CARD", 1, 2000),
                                                    takings_line("Ben · CASH", 3, 18650), takings_line("Ben · CASH_USD", 1, 2500)})));
        EXPECT_EQ(s["sales"]["orders"], 3);
        EXPECT_EQ(s["sales"]["covers"], 3);
        EXPECT_EQ(s["sales"]["subtotal"], 10500.0);
        EXPECT_EQ(s["sales"]["discount"], 500.0);
        EXPECT_EQ(s["sales"]["service"], 650.0);
        EXPECT_EQ(s["sales"]["tax"], 0.0);
        // 10500 subtotal - 500 discount + 650 service + 0 tax = 10650.
        EXPECT_EQ(s["sales"]["total"], 10650.0);
        // Stations and items split the same subtotal: 5500 + 5000 here and 4000 + 5000 + 1500
        // below both make 10500, before discount and service.
        EXPECT_EQ(s["byStation"], sorted(Json::array({takings_line("No station", 5, 5500), takings_line("Hot Grill", 1, 5000)})));
        // Beer leads with 4 sold although Chicken brought in more money; between the two items
        // sold once, the larger amount comes first.
        EXPECT_EQ(s["topItems"], sorted(Json::array({takings_line("Beer", 4, 4000), takings_line("Chicken", 1, 5000), takings_line("Soda", 1, 1500)})));
        ASSERT_EQ(s["voids"].size(), 1u);
        const auto& v = s["voids"][0];
        EXPECT_EQ(v["orderId"], bill_a);
        EXPECT_EQ(v["name"], "Beer");
        // A void is listed with a positive quantity and amount.
        EXPECT_EQ(v["quantity"], 1);
        EXPECT_EQ(v["amount"], 1000.0);
        EXPECT_EQ(v["reason"], "spilt");
        EXPECT_EQ(v["approvedBy"], "Owner");
        EXPECT_EQ(v["by"], "Ama");
        EXPECT_EQ(v["at"], "2025-03-01T20:02:00.000Z");
        EXPECT_EQ(s["voidsTotal"], 1000.0);
        ASSERT_EQ(s["discounts"].size(), 1u);
        EXPECT_EQ(s["discounts"][0]["orderId"], bill_a);
        EXPECT_EQ(s["discounts"][0]["amount"], 500.0);
        EXPECT_EQ(s["discounts"][0]["reason"], "regular");
        EXPECT_EQ(s["discounts"][0]["approvedBy"], "Owner");
        EXPECT_EQ(s["discountsTotal"], 500.0);
        ASSERT_EQ(s["voidedPayments"].size(), 1u);
        EXPECT_EQ(s["voidedPayments"][0]["orderId"], bill_b);
        // The voided payment appears here alone: the takings above have no ORANGE_MONEY line.
        EXPECT_EQ(s["voidedPayments"][0]["method"], "ORANGE_MONEY");
        EXPECT_EQ(s["voidedPayments"][0]["amount"], 2000.0);
        EXPECT_EQ(s["voidedPayments"][0]["reason"], "wrong");
        EXPECT_EQ(s["voidedPayments"][0]["voidedBy"], "Owner");
        ASSERT_EQ(s["shifts"].size(), 1u);
        EXPECT_EQ(s["shifts"][0]["id"], ben_drawer);
        ASSERT_EQ(s["openTabs"].size(), 1u);
        EXPECT_EQ(s["openTabs"][0]["id"], bill_c);
        EXPECT_EQ(s["openTabs"][0]["label"], "Kofi");
        EXPECT_EQ(s["openTabs"][0]["openedBy"], "Ama");
        EXPECT_EQ(s["openTabs"][0]["balance"], 2000.0);
        EXPECT_EQ(s["openTabsOwed"], 2000.0);
        // The bars share out the night's totals: orders 1 + 2 = 3, sales 7150 + 3500 = 10650,
        // takings 12150 + 12000 = 24150. Bills without a bar get a row of their own, so that
        // nothing drops out of the sum.
        const Json bars = Json::array(
            {{{"bar", "Bar"}, {"orders", 1}, {"sales", 7150.0}, {"takings", 12150.0}, {"stockVariance", -400.0}},
             {{"bar", "No bar set"}, {"orders", 2}, {"sales", 3500.0}, {"takings", 12000.0}, {"stockVariance", 0.0}}});
        EXPECT_EQ(s["byBar"], sorted(bars));
        // People let in free get their own method line with amount 0, so the lines add up to all 5
        // people as well as to the 10000 taken.
        const Json door = {{"people", 5},
                           {"paidPeople", 2},
                           {"freePeople", 3},
                           {"takings", 10000.0},
                           {"byMethod",
                            {{{"method", "CASH"}, {"currency", "LE"}, {"people", 2}, {"amount", 10000.0}, {"usd", 0.0}},
                             {{"method", "FREE"}, {"currency", "LE"}, {"people", 3}, {"amount", 0.0}, {"usd", 0.0}}}}};
        EXPECT_EQ(s["door"], sorted(door));
        EXPECT_EQ(s["depositsTaken"], sorted(Json::array({takings_line("CASH", 1, 4000)})));
        EXPECT_EQ(s["depositsTakenTotal"], 4000.0);
        EXPECT_EQ(s["depositsUsedTotal"], 1500.0);
        // 100 dollars at a rate of 25 make 2500, the same amount as the CASH_USD line of the
        // takings.
        EXPECT_EQ(s["usd"], sorted(Json{{"rate", 25.0}, {"usdCash", 100.0}, {"leValue", 2500.0}}));
        EXPECT_EQ(s["stockVariance"], -400.0);
        EXPECT_EQ(s["stockCounts"], 1);
    }
};

TEST_F(DaySummaryNight, EveryFigureOfTheNightBeforeItsClose) {
    const auto s = summary_now();
    std::vector<std::string> keys;
    // The keys are read from the unsorted summary, since their order is part of what is being
    // checked.
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"day", "takings", "takingsTotal", "takingsByStaff", "sales", "byWaiter",
                                              "byStation", "topItems", "stillOpen", "stillOwed", "voids", "voidsTotal",
                                              "discounts", "discountsTotal", "voidedPayments", "shifts", "openTabs",
                                              "openTabsOwed", "closed", "byBar", "door", "depositsTaken",
                                              "depositsTakenTotal", "depositsUsedTotal", "usd", "stockVariance",
                                              "stockCounts"}));
    expect_figures_of_the_night(s);
    // The open TAB still belongs to the night: it counts as open and owed, under Ama.
    EXPECT_EQ(s["stillOpen"], 1);
    EXPECT_EQ(s["stillOwed"], 2000.0);
    // Compared without sorted(), so the key order counts too. Bills with no named waiter come
    // under "?". Ben has no bills but is listed for the money he took, and the taken column adds
    // up to the takings: 0 + 1000 + 23150 = 24150.
    const Json waiters = Json::array(
        {{{"name", "?"}, {"orders", 1}, {"total", 2000.0}, {"openBills", 0}, {"openOwed", 0.0}, {"taken", 0.0}},
         {{"name", "Ama"}, {"orders", 2}, {"total", 8650.0}, {"openBills", 1}, {"openOwed", 2000.0}, {"taken", 1000.0}},
         {{"name", "Ben"}, {"orders", 0}, {"total", 0.0}, {"openBills", 0}, {"openOwed", 0.0}, {"taken", 23150.0}}});
    EXPECT_EQ(s["byWaiter"], waiters);
    EXPECT_TRUE(s["closed"].is_null());
    // A whole amount keeps its fractional part in the text.
    EXPECT_NE(s.dump().find("\"takingsTotal\":24150.0"), std::string::npos);
}

// The order of steps inside the close shows in the figures: the TAB moves first, then the summary
// is taken, and the carried TAB is still reported with the day it came from.
TEST_F(DaySummaryNight, TheZReportFreezesTheSummaryAfterCarryingTheTab) {
    auto res = close_day(Json::object(), owner().cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto z = res.json();
    expect_figures_of_the_night(z);
    // The TAB moved on before the summary was taken: listed, but no longer open or owed tonight.
    EXPECT_EQ(z["stillOpen"], 0);
    EXPECT_EQ(z["stillOwed"], 0.0);
    // Ama's orders and total are the same as before the close; just her open bill and the 2000
    // owed on it have gone to 0. The keys stand in byte order, as the stored report has them.
    EXPECT_EQ(z["byWaiter"][1],
              (Json{{"name", "Ama"}, {"openBills", 0}, {"openOwed", 0.0}, {"orders", 2}, {"taken", 1000.0},
                    {"total", 8650.0}}));
    ASSERT_EQ(z["carriedTabs"].size(), 1u);
    // The report names the night the TAB was carried from, while its row, checked below, is
    // already on 2 March.
    EXPECT_EQ(z["carriedTabs"][0]["businessDay"], kTonight);
    EXPECT_EQ(z["carriedTabs"][0]["balance"], 2000.0);
    EXPECT_EQ(z["closed"]["zNo"], 1);
    EXPECT_EQ(z["closed"]["closedBy"], "Owner");
    EXPECT_EQ(rows.text("SELECT business_day FROM orders WHERE id = ?1", bill_c), "2025-03-02");
}

TEST_F(DaySummaryNight, MissingNamesReadAsTheirFallbacks) {
    // An account removed under its rows: the rows still count, under "?".
    rows.sql("PRAGMA foreign_keys = OFF");
    // Ama's bills, payments and voids stay behind, pointing at a user who no longer exists.
    rows.sql("DELETE FROM users WHERE id = ?1", ama);
    const auto s = summary_now();
    EXPECT_EQ(s["byWaiter"][0]["name"], "?");
    // Her 2 bills join the 1 that had no waiter before, so "?" is a single group of 3.
    EXPECT_EQ(s["byWaiter"][0]["orders"], 3);
    EXPECT_EQ(s["takingsByStaff"][0], takings_line("? · CASH", 1, 1000));
    // Grouped figures need a label and fall back to "?", but a field that names one person becomes
    // null.
    EXPECT_TRUE(s["voids"][0]["by"].is_null());
    EXPECT_TRUE(s["openTabs"][0]["openedBy"].is_null());
}

using QuietNight = CloseNight;

// Runs on the bare CloseNight, so nothing is seeded and the summary has no rows to work from.
TEST_F(QuietNight, ANightWithoutActivityHasZerosAndEmptyLists) {
    auto s = server::api::day_summary(rows.conn(), kTonight);
    ASSERT_TRUE(s) << s.error().debug();
    const auto j = server::api::to_json(*s);
    // The same 27 keys as on a busy night: an empty night leaves none out.
    EXPECT_EQ(j.size(), 27u);
    // Lists must come back empty rather than null, so that a reader can loop over them without a
    // check.
    for (const auto* key : {"takings", "takingsByStaff", "byWaiter", "byStation", "topItems", "voids", "discounts",
                            "voidedPayments", "shifts", "openTabs", "byBar", "depositsTaken"})
        EXPECT_EQ(j[key], Json::array()) << key;
    EXPECT_EQ(j["door"], (Json{{"people", 0}, {"paidPeople", 0}, {"freePeople", 0}, {"takings", 0.0},
                               {"byMethod", Json::array()}}));
    // With no rate and no dollars there is no dollar block at all, which is told apart from a
    // block of zeros below.
    EXPECT_TRUE(j["usd"].is_null());
    EXPECT_TRUE(j["closed"].is_null());
    EXPECT_EQ(j["takingsTotal"], 0.0);
    EXPECT_EQ(j["stillOpen"], 0);
    // A rate alone brings the dollar block, with nothing kept.
    rows.sql("INSERT INTO exchange_rates (business_day, rate) VALUES (?1, 25)", kTonight);
    // The summary is taken again because the first one was made before the rate existed.
    const auto with_rate = server::api::to_json(*server::api::day_summary(rows.conn(), kTonight));
    EXPECT_EQ(with_rate["usd"], (Json{{"rate", 25.0}, {"usdCash", 0.0}, {"leValue", 0.0}}));
}

}  // namespace
