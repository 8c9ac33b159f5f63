// The range every analysis report covers, and the items report: its shares, order, split and
// slow movers, through HTTP.
#include <gtest/gtest.h>

#include "report_night.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// The helpers write menu, bill lines and voids straight into the database, so a test decides each
// quantity, price and station that its shares are worked from. Those that insert a category, item
// or line return its id for the next call.
class ItemsReport : public ReportNight {
protected:
    std::string manager = owner().cookie;

    // Looks up a station that must already exist, unlike the two helpers below, which add new
    // rows.
    std::int64_t station(const std::string& name) { return rows.number("SELECT id FROM stations WHERE name = ?1", name); }
    std::int64_t category(const std::string& name) {
        return rows.sql("INSERT INTO menu_categories (name) VALUES (?1)", name);
    }
    // The price here is the menu price, which the slow movers show; sales use the price given to
    // sold. An inactive item stays out of the slow movers.
    std::int64_t menu_item(std::int64_t category_id, const std::string& name, double price, bool active = true) {
        return rows.sql("INSERT INTO menu_items (category_id, name, price, active) VALUES (?1, ?2, ?3, ?4)", category_id,
                        name, price, active);
    }
    std::int64_t sold(std::int64_t bill, std::optional<std::int64_t> menu_item_id, const std::string& name, int quantity,
                      double price, std::optional<std::int64_t> station_id) {
        // The line is always dated tonight, even when its bill belongs to another day. A missing
        // menu item or station is stored as null.
        return rows.sql("INSERT INTO order_items (order_id, menu_item_id, name, quantity, unit_price, station_id, "
                        "business_day, added_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)",
                        bill, menu_item_id, name, quantity, price, station_id, kTonight);
    }
    // A VOID of a whole line, carrying its menu item and station as the void route writes it.
    void void_all(std::int64_t line_id) {
        // Copies the line with its quantity negated and its own id as the voided one. One wine at
        // 3,000 and its void of -1 at 3,000 then add up to zero under the same item, category and
        // station.
        rows.sql("INSERT INTO order_items (order_id, kind, menu_item_id, name, station_id, quantity, unit_price, "
                 "voids_item_id, void_reason, approved_by, added_by, business_day) SELECT order_id, 'VOID', "
                 "menu_item_id, name, station_id, -quantity, unit_price, id, 'spilt', 1, 1, business_day "
                 "FROM order_items WHERE id = ?1",
                 line_id);
    }
};

// Builds an expected row of the items list. The share is a percentage of the report's total,
// rounded to one decimal.
Json item(const std::string& name, const std::string& category, const std::string& group, int quantity, double sales,
          double share) {
    return {{"name", name}, {"category", category}, {"group", group}, {"quantity", quantity}, {"sales", sales},
            {"share", share}};
}
// Categories and the split by group share this shape, without the category and group fields.
Json share_row(const std::string& name, int quantity, double sales, double share) {
    return {{"name", name}, {"quantity", quantity}, {"sales", sales}, {"share", share}};
}

TEST_F(ItemsReport, TheRangeDefaultsBoundsAndMessages) {
    // Today's business day is 1 March 2025.
    struct Case {
        // Joined directly to the route, so it carries its own question mark.
        std::string query;
        std::string from, to;  // the range answered
        std::string refusal;   // or the message of the 400
    };
    // The end defaults to today's business day and the start to six days before the end, making
    // seven days: 1 March gives 23 February. The longest range allowed here runs 400 days from
    // start to end: 1 January 2024 plus 366 is 1 January 2025, plus 34 is 4 February. An empty
    // value counts as left out, but one of spaces only is a bad date. With both dates bad, the end
    // date is reported.
    const std::vector<Case> cases = {
        {"", "2025-02-23", "2025-03-01", ""},
        {"?to=2025-02-10", "2025-02-04", "2025-02-10", ""},
        {"?from=2025-02-25", "2025-02-25", "2025-03-01", ""},
        {"?from=2025-03-05", "", "", "the start date is after the end date"},
        {"?from=2025-03-05&to=2025-03-09", "2025-03-05", "2025-03-09", ""},
        {"?from=2025-02-01&to=2025-02-01", "2025-02-01", "2025-02-01", ""},
        {"?from=2024-01-01&to=2025-02-04", "2024-01-01", "2025-02-04", ""},
        {"?from=2024-01-01&to=2025-02-05", "", "", "choose at most about a year at a time"},
        {"?from=&to=", "2025-02-23", "2025-03-01", ""},
        {"?from=%202025-02-27%20&to=2025-02-28%20", "2025-02-27", "2025-02-28", ""},
        {"?from=2025-02-30", "", "", "the start date must be a date (YYYY-MM-DD)"},
        {"?from=%20%20", "", "", "the start date must be a date (YYYY-MM-DD)"},
        {"?from=2025-02-30&to=2025-31-01", "", "", "the end date must be a date (YYYY-MM-DD)"},
        {"?to=2025-03-01&from=later", "", "", "the start date must be a date (YYYY-MM-DD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The three reports must apply the same range rules and messages, so each case runs
        // against all of them.
        for (const auto* route : {"/api/reports/items", "/api/reports/waiters", "/api/reports/voids"}) {
            SCOPED_TRACE(route);
            const auto res = get(route + c.query, manager);
            if (!c.refusal.empty()) {
                EXPECT_EQ(refusal_text(res), c.refusal);
                // A refusal carries no range to compare, so this goes on to the next route.
                continue;
            }
            // Stops the test on an unexpected refusal before its body is read as a report.
            ASSERT_EQ(res.status, 200) << res.body;
            EXPECT_EQ(res.json()["from"], c.from);
            EXPECT_EQ(res.json()["to"], c.to);
        }
    }
    // Giving the start twice is refused by the query parser, before the range rules apply,
    // although both dates are valid.
    const auto twice = get("/api/reports/items?from=2025-02-01&from=2025-02-02", manager);
    EXPECT_EQ(twice.status, 400);
    EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string: ")) << twice.body;
}

TEST_F(ItemsReport, TheFixtureNightByItemCategoryAndGroup) {
    seed_night();
    const auto r = read("/api/reports/items?from=2025-03-01&to=2025-03-01", manager);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"from", "to", "items", "categories", "split", "slowMovers", "total"}));
    // Paid bills A, B and D: 10,500 of lines before discount and service; the open TAB's wine
    // does not count, and the voided beer nets out.
    EXPECT_EQ(r["total"], 10500.0);
    // Rows run from the highest sales down. The shares are 5,000, 4,000 and 1,500 out of 10,500,
    // which is 47.6, 38.1 and 14.3 percent.
    EXPECT_EQ(r["items"], Json::array({item("Chicken", "No category", "FOOD", 1, 5000, 47.6),
                                       item("Beer", "No category", "OTHER", 4, 4000, 38.1),
                                       item("Soda", "No category", "OTHER", 1, 1500, 14.3)}));
    EXPECT_EQ(r["categories"], Json::array({share_row("No category", 6, 10500, 100.0)}));
    // Beer and soda together make the 5,500 of OTHER, 52.4 percent of the total.
    EXPECT_EQ(r["split"], Json::array({share_row("FOOD", 1, 5000, 47.6), share_row("OTHER", 5, 5500, 52.4)}));
    // Slow movers are drawn from the active menu and not from the lines sold, so sales alone do
    // not fill this list.
    EXPECT_EQ(r["slowMovers"], Json::array());
}

TEST_F(ItemsReport, MenuCategoriesStationsAndTheSlowestMovers) {
    const auto drinks = category("Drinks"), food = category("Food");
    const auto beer = menu_item(drinks, "Beer", 1000), wine = menu_item(drinks, "Wine", 3000);
    const auto chicken = menu_item(food, "Chicken", 5000), rice = menu_item(food, "Rice", 800);
    // Inactive and never sold, this dish would lead the slow movers if the menu were not filtered.
    menu_item(food, "Old Dish", 900, false);
    // The station decides the group: lines of the Bar count as DRINKS and lines of the Kitchen as
    // FOOD.
    const auto bar = station("Bar"), kitchen = station("Kitchen");

    const auto paid = bill_row("TABLE", "PAID", kOwnerId, std::nullopt);
    sold(paid, beer, "Beer", 3, 1000, bar);
    sold(paid, chicken, "Chicken", 1, 5000, kitchen);
    // Wine sold and wholly voided: listed nowhere, and it moves no total.
    const auto wine_line = sold(paid, wine, "Wine", 1, 3000, bar);
    // Leaves the wine at quantity 0, so it drops out of the items but still shows as a slow mover.
    void_all(wine_line);
    // A line without a menu item: no category, grouped by its missing station.
    sold(paid, std::nullopt, "Corkage", 1, 250, std::nullopt);
    // Open and cancelled bills count for nothing, not even among the slow movers.
    sold(bill_row("TABLE", "OPEN", kOwnerId, std::nullopt), rice, "Rice", 5, 800, kitchen);
    // If cancelled bills counted, chicken would stand at 3 instead of 1 in both the items and the
    // slow movers.
    sold(bill_row("TABLE", "CANCELLED", kOwnerId, std::nullopt), chicken, "Chicken", 2, 5000, kitchen);
    // A bill of yesterday is outside a one-night range.
    sold(bill_row("TABLE", "PAID", kOwnerId, std::nullopt, 0, "", "2025-02-28"), rice, "Rice", 9, 800, kitchen);

    // The rice on yesterday's bill has a line dated tonight and must still be left out, so the
    // range goes by the day of the bill and not of the line.
    const auto r = read("/api/reports/items?from=2025-03-01&to=2025-03-01", manager);
    // Chicken 5,000, three beers 3,000 and corkage 250 make 8,250; the wine and its void add
    // nothing.
    EXPECT_EQ(r["total"], 8250.0);
    EXPECT_EQ(r["items"], Json::array({item("Chicken", "Food", "FOOD", 1, 5000, 60.6),
                                       item("Beer", "Drinks", "DRINKS", 3, 3000, 36.4),
                                       item("Corkage", "No category", "OTHER", 1, 250, 3.0)}));
    // The line without a menu item gets a row of its own, so the categories still add up to the
    // total: 60.6 + 36.4 + 3.0 = 100.
    EXPECT_EQ(r["categories"], Json::array({share_row("Food", 1, 5000, 60.6), share_row("Drinks", 3, 3000, 36.4),
                                            share_row("No category", 1, 250, 3.0)}));
    EXPECT_EQ(r["split"], Json::array({share_row("FOOD", 1, 5000, 60.6), share_row("DRINKS", 3, 3000, 36.4),
                                       share_row("OTHER", 1, 250, 3.0)}));
    const auto slow = [](const std::string& name, const std::string& cat, int quantity, double price) {
        return Json{{"name", name}, {"category", cat}, {"quantity", quantity}, {"price", price}};
    };
    // Lowest quantity first, then by name, which puts Rice before Wine at 0. Corkage is missing
    // because it has no menu item behind it.
    EXPECT_EQ(r["slowMovers"], Json::array({slow("Rice", "Food", 0, 800), slow("Wine", "Drinks", 0, 3000),
                                            slow("Chicken", "Food", 1, 5000), slow("Beer", "Drinks", 3, 1000)}));

    // Over two nights yesterday's rice sells most, and only fifteen slow movers are listed.
    for (int i = 0; i < 14; ++i) menu_item(food, "Dish " + std::to_string(i), 100);
    const auto two = read("/api/reports/items?from=2025-02-28&to=2025-03-01", manager);
    // Nine portions at 800 are 7,200, and the total grows to 8,250 + 7,200 = 15,450, so the share
    // is 46.6 percent.
    EXPECT_EQ(two["items"][0], item("Rice", "Food", "FOOD", 9, 7200, 46.6));
    // Eighteen active items are on the menu by now, the fourteen dishes and four from before, so
    // the limit of fifteen cuts three. An ASSERT, because the lines below index into the list.
    ASSERT_EQ(two["slowMovers"].size(), 15u);
    EXPECT_EQ(two["slowMovers"][0]["name"], "Dish 0");
    // Fourteen dishes and the wine sold none; the rest are left off.
    EXPECT_EQ(two["slowMovers"][13]["name"], "Dish 9");
    // Names sort as text, so Dish 10 to Dish 13 come before Dish 2 and Dish 9 is the last dish.
    // Wine follows as the fifteenth; chicken with 1, beer with 3 and rice with 9 sold are cut.
    EXPECT_EQ(two["slowMovers"][14]["name"], "Wine");
}

}  // namespace
