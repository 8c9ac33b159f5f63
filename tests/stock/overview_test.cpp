// The stock overview through the real server: on hand summed from the ledger, value, low stock
// and the suggested order for managers; names and places only for the bar and the kitchen.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Items and moves go straight into the tables, and the tests read the totals, value and order
// advice that the server works out from them. Nothing computed is stored by the helpers, so each
// figure checked comes from the request.
class Overview : public StockApiTest {
protected:
    // The cost is fixed at 2.5, so an expected value is the total times 2.5: 8 on hand are worth
    // 20.
    std::int64_t item(const std::string& name, double reorder, double par, bool active = true,
                      const std::string& category = "Spirits") {
        return run("INSERT INTO stock_items (name, category, base_unit, cost, reorder_level, par_level, active) "
                   "VALUES (?1, ?2, 'bottle', 2.5, ?3, ?4, ?5)",
                   name, category, reorder, par, active);
    }
    // Inserting directly lets an unrounded quantity such as 10.0004 into the table, which the
    // rounding case depends on.
    void move(std::int64_t item_id, std::int64_t location, double quantity) {
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, business_day) "
            "VALUES (?1, ?2, 'WASTE', ?3, '2025-03-01')",
            item_id, location, quantity);
    }
    Json overview_item(std::int64_t id) { return by_id(read("/api/stock")["items"], id); }
    Json figures(std::int64_t id) {
        const auto i = overview_item(id);
        return {{"total", i["total"]}, {"value", i["value"]}, {"low", i["low"]}, {"suggestedOrder", i["suggestedOrder"]}};
    }
    // Must hold the same keys as figures(), because the two objects are compared as a whole.
    static Json expect(double total, double value, bool low, double suggested) {
        return {{"total", total}, {"value", value}, {"low", low}, {"suggestedOrder", suggested}};
    }
};

TEST_F(Overview, LowStockAndTheSuggestedOrderFollowTheLevels) {
    struct Case {
        std::string what;
        double reorder, par;
        std::vector<double> moves;
        bool active;
        Json figures;
    };
    // An active item with a reorder level above 0 is low when its total, rounded to three
    // decimals, is at or below that level. The suggestion fills up to the larger of par and
    // reorder level: 24 - 8 = 16, or 10 - 8 = 2 when par is 0. A total of -3 gives 24 + 3 = 27. At
    // 10.001 the item is no longer low, and its value of 25.0025 is shown as 25.
    const std::vector<Case> cases = {
        {"never moved", 10, 24, {}, true, expect(0, 0, true, 24)},
        {"below the reorder level", 10, 24, {8}, true, expect(8, 20, true, 16)},
        {"par below reorder: up to the reorder level", 10, 0, {8}, true, expect(8, 20, true, 2)},
        {"exactly at the level", 10, 24, {10}, true, expect(10, 25, true, 14)},
        {"a little above, within rounding", 10, 24, {10.0004}, true, expect(10, 25, true, 14)},
        {"a thousandth above", 10, 24, {10.001}, true, expect(10.001, 25, false, 0)},
        {"inactive", 10, 24, {1}, false, expect(1, 2.5, false, 0)},
        {"no reorder level", 0, 24, {1}, true, expect(1, 2.5, false, 0)},
        {"below zero: worth nothing, shortfall added", 10, 24, {2, -5}, true, expect(-3, 0, true, 27)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own item, so the moves of one don't add to the total of another.
        const auto id = item("Item " + std::to_string(++n), c.reorder, c.par, c.active);
        for (double q : c.moves) move(id, kBarLocation, q);
        EXPECT_EQ(figures(id), c.figures);
    }
}

TEST_F(Overview, OnHandIsListedPerLocationEvenWhenEmptied) {
    const auto gin = item("Gin", 0, 0);
    // The crate is inserted first but the case is expected first, so the units don't come back in
    // insertion order.
    run("INSERT INTO stock_units (stock_item_id, name, factor) VALUES (?1, 'crate', 12), (?1, 'case', 24)", gin);
    move(gin, kBarLocation, 6);
    move(gin, kStoreLocation, 5);
    // This brings the store back to 0, yet it stays in both keptAt and onHand: having moves there
    // is what lists a location.
    move(gin, kStoreLocation, -5);
    const auto i = overview_item(gin);
    EXPECT_EQ(i["keptAt"], Json::array({kStoreLocation, kBarLocation}));
    EXPECT_EQ(i["onHand"], Json::parse(R"([{"locationId":1,"quantity":0.0},{"locationId":2,"quantity":6.0}])"));
    EXPECT_EQ(i["units"], Json::parse(R"([{"name":"case","factor":24.0},{"name":"crate","factor":12.0}])"));
    EXPECT_EQ(i["total"], 6.0);
    EXPECT_EQ(i["value"], 15.0);
}

TEST_F(Overview, TheBarAndKitchenSeeNoFiguresAndTillStaffNothing) {
    const auto gin = item("Gin", 10, 24);
    move(gin, kBarLocation, 3);
    // Cellar goes in before Back store but must come out after it, so the order can't simply
    // follow the ids.
    run("INSERT INTO stock_locations (name, kind) VALUES ('Cellar', 'OTHER'), ('Back store', 'STORE')");
    run("INSERT INTO suppliers (name, phone) VALUES ('Brewery', '076')");

    const auto full = read("/api/stock");
    EXPECT_EQ(full["full"], true);
    std::vector<std::string> kinds;
    for (const auto& l : full["locations"]) kinds.push_back(l["kind"]);
    // Stores come first, then bars, kitchens and other places. Sorting the kinds by name would put
    // BAR at the front.
    EXPECT_EQ(kinds, (std::vector<std::string>{"STORE", "STORE", "BAR", "KITCHEN", "OTHER"}));

    for (auto role : {server::Role::BARTENDER, server::Role::KITCHEN}) {
        const auto cookie = add_signed_in(std::string(server::role_name(role)), role).cookie;
        const auto res = get("/api/stock", cookie);
        ASSERT_EQ(res.status, 200) << res.body;
        const auto limited = res.json();
        EXPECT_EQ(limited["full"], false);
        // Locations and suppliers are the same as in the full view, phone numbers included; only
        // the item figures are held back.
        EXPECT_EQ(limited["locations"], full["locations"]);
        EXPECT_EQ(limited["suppliers"], full["suppliers"]);
        const auto i = by_id(limited["items"], gin);
        // Where an item is kept stays visible, without the amounts.
        EXPECT_EQ(i["keptAt"], Json::array({kBarLocation}));
        for (const char* key : {"cost", "reorderLevel", "parLevel", "onHand", "total", "value", "low", "suggestedOrder"}) {
            // The keys must be present and null, not left out. This has to stop the test, since
            // reading a missing key from a const JSON object is undefined.
            ASSERT_TRUE(i.contains(key)) << key;
            EXPECT_TRUE(i[key].is_null()) << key;
        }
    }
    for (auto role : {server::Role::CASHIER, server::Role::WAITER}) {
        const auto cookie = add_signed_in(std::string(server::role_name(role)) + " x", role).cookie;
        // Cashiers and waiters are refused outright and don't get the reduced view.
        EXPECT_EQ(get("/api/stock", cookie).status, 403);
    }
}

}  // namespace
