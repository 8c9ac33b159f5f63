// The margin report through the real server, with bills and their stock draws put straight into
// the schema.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Bill lines and stock moves are inserted by hand, so each test decides which lines have a cost
// and on which day they fall. sell() returns the id of its line, which draw() needs to attach a
// cost to it, and which a void needs to name what it cancels.
class Margin : public StockApiTest {
protected:
    // The ids saved here are used by the helpers: menu_item() needs the category, draw() the stock
    // item, and most lines go on the one open bill.
    void SetUp() override {
        StockApiTest::SetUp();
        drinks = run("INSERT INTO menu_categories (name) VALUES ('Drinks')");
        gin = run("INSERT INTO stock_items (name, base_unit) VALUES ('Gin', 'tot')");
        open_bill = bill(std::nullopt, "Ama");
    }
    // The price here never reaches the report: sell() puts its own price on the line, as with
    // Water at 3000.
    std::int64_t menu_item(const std::string& name) {
        return run("INSERT INTO menu_items (category_id, name, price) VALUES (?1, ?2, 10000)", drinks, name);
    }
    // Every line is named 'line', and the report shows that name, so it comes from the sold line
    // and not from the menu. Passing voids also fills in the reason and the approver; a void needs
    // a negative quantity from the caller.
    std::int64_t sell(std::int64_t order, std::int64_t item, std::int64_t quantity, double price,
                      const std::string& day = "2025-03-01", const std::string& kind = "ITEM",
                      std::optional<std::int64_t> voids = std::nullopt) {
        return run("INSERT INTO order_items (order_id, kind, menu_item_id, name, quantity, unit_price, business_day, "
                   "voids_item_id, void_reason, approved_by) VALUES (?1, ?2, ?3, 'line', ?4, ?5, ?6, ?7, ?8, ?9)",
                   order, kind, item, quantity, price, day, voids, voids ? "wrong" : "",
                   voids ? std::optional<std::int64_t>{1} : std::nullopt);
    }
    // The caller picks the sign: negative for stock leaving with a sale, positive for a return.
    // The reported cost is the opposite of quantity times unit cost, so -3 at 1200 costs 3600.
    void draw(std::int64_t order_item, double quantity, double unit_cost, const std::string& day = "2025-03-01",
              const std::string& kind = "SALE") {
        run("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, order_item_id, business_day) "
            "VALUES (?1, 2, ?2, ?3, ?4, ?5, ?6)",
            gin, kind, quantity, unit_cost, order_item, day);
    }
    Json report(const std::string& query) { return read("/api/stock/margin" + query); }
    // dump() keeps the JSON type visible, so the expected text tells the whole number 3 from
    // 30000.0, and null from 0.
    static std::string row(const Json& l) {
        return l["name"].get<std::string>() + " sold " + l["sold"].dump() + " sales " + l["sales"].dump() + " cost " +
               l["cost"].dump() + " margin " + l["margin"].dump() + " pct " + l["marginPct"].dump() + " recipe " +
               l["hasRecipe"].dump();
    }
    std::int64_t drinks = 0, gin = 0, open_bill = 0;
};

TEST_F(Margin, CostedSalesMakeTheMarginAndTheRestIsUncosted) {
    const auto gt = menu_item("G and T");
    const auto water = menu_item("Water");
    const auto late_recipe = menu_item("Punch");
    const auto removed = menu_item("Sour");
    const auto voided = menu_item("Shot");
    // Punch has a recipe but gets no draw below. It still counts as costed, with cost 0 and a
    // margin of 100 percent.
    run("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, 1)", late_recipe, gin);

    draw(sell(open_bill, gt, 3, 10000), -3, 1200);
    sell(open_bill, water, 2, 3000);
    sell(open_bill, late_recipe, 1, 5000);
    // Sour has no recipe lines, yet its draw is enough for the report to say it has a recipe. The
    // same goes for G and T.
    draw(sell(open_bill, removed, 1, 8000), -1, 2000);
    const auto shot = sell(open_bill, voided, 2, 1000);
    draw(shot, -2, 100);
    // Sale and void fall on the same day and cancel out to zero, so Shot doesn't appear in the
    // report at all.
    const auto shot_void = sell(open_bill, voided, -2, 1000, "2025-03-01", "VOID", shot);
    draw(shot_void, 2, 100, "2025-03-01", "SALE_RETURN");
    // The lines of a cancelled bill are no sales.
    const auto cancelled = bill(std::nullopt, "Kofi", "CANCELLED");
    sell(cancelled, gt, 5, 10000);
    sell(open_bill, gt, 1, 10000, "2025-03-02");  // outside

    const auto r = report("?from=2025-03-01&to=2025-03-01");
    std::vector<std::string> rows;
    for (const auto& l : r["lines"]) rows.push_back(row(l));
    // The rows come with the highest sales first. For the first one, 30000 - 3600 = 26400, which
    // is 88 percent of sales.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "line sold 3 sales 30000.0 cost 3600.0 margin 26400.0 pct 88.0 recipe true",
                        "line sold 1 sales 8000.0 cost 2000.0 margin 6000.0 pct 75.0 recipe true",
                        "line sold 2 sales 6000.0 cost 0.0 margin 6000.0 pct null recipe false",
                        "line sold 1 sales 5000.0 cost 0.0 margin 5000.0 pct 100.0 recipe true",
                    }));
    EXPECT_EQ(r["lines"][0]["menuItemId"], gt);
    // Water's 6000 is left out: 30000 + 8000 + 5000 = 43000. The totals therefore cover only items
    // with a recipe or a draw.
    EXPECT_EQ(r["sales"], 43000.0);
    EXPECT_EQ(r["cost"], 5600.0);
    EXPECT_EQ(r["margin"], 37400.0);
    // 37400 / 43000 = 0.86976..., rounded to two decimals as a percentage.
    EXPECT_EQ(r["marginPct"], 86.98);
    EXPECT_EQ(r["uncostedSales"], 6000.0);
}

TEST_F(Margin, AVoidOnALaterDayCountsOnThatDay) {
    const auto gt = menu_item("G and T");
    const auto sold = sell(open_bill, gt, 2, 10000);
    draw(sold, -2, 1000);
    // One of the two sold is voided a day later, and its stock return carries the later day as
    // well.
    const auto void_row = sell(open_bill, gt, -1, 10000, "2025-03-02", "VOID", sold);
    draw(void_row, 1, 1000, "2025-03-02", "SALE_RETURN");

    // The first day keeps its full figures, so a later void doesn't rewrite a day already
    // reported.
    EXPECT_EQ(row(report("?from=2025-03-01&to=2025-03-01")["lines"][0]),
              "line sold 2 sales 20000.0 cost 2000.0 margin 18000.0 pct 90.0 recipe true");
    const auto later = report("?from=2025-03-02&to=2025-03-02");
    // The day has only the void, so sales, cost and margin are negative. The division would give
    // 90 percent, but with sales below zero the percentage is null.
    EXPECT_EQ(row(later["lines"][0]), "line sold -1 sales -10000.0 cost -1000.0 margin -9000.0 pct null recipe true");
    EXPECT_TRUE(later["marginPct"].is_null());
}

TEST_F(Margin, TheRange) {
    const auto today = report("");
    // Without dates the report covers a single day, whichever day that is when the test runs.
    EXPECT_EQ(today["from"], today["to"]);
    EXPECT_EQ(today["lines"], Json::array());
    // With no sales there is nothing to divide by, so the percentage is null and not 0.
    EXPECT_TRUE(today["marginPct"].is_null());
    EXPECT_EQ(refusal_text(get("/api/stock/margin?from=2025-03-02&to=2025-03-01", admin)),
              "the start date is after the end date");
}

}  // namespace
