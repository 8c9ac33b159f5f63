// Recipes through the real server: replacing one as a whole, and reading every menu item with
// its cost and margin.
#include "stock_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Drives the recipe routes over HTTP and checks each answer against what the database holds
// afterwards. SetUp seeds one menu item and two stock items, set() sends a whole recipe as the
// Owner's PUT, and recipe() reads the rows back with SQL, so a write is judged without relying on
// the list route. The tests share the seeded ids and the stock audit trail, which gains a row for
// each accepted PUT.
class Recipes : public StockApiTest {
protected:
    void SetUp() override {
        StockApiTest::SetUp();
        drinks = run("INSERT INTO menu_categories (name, sort) VALUES ('Drinks', 1)");
        gt = run("INSERT INTO menu_items (category_id, name, price) VALUES (?1, 'Gin and tonic', 20000)", drinks);
        // Gin goes in before Tonic so that it gets the lower id; recipe() sorts by id, and the
        // expected rows put Gin first.
        gin = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Gin', 'tot', 6000)");
        tonic = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Tonic', 'bottle', 500)");
    }
    // The raw response is handed back so that a test can check refusals too. An empty vector
    // becomes an empty JSON array, so set(gt, {}) still sends the "lines" key.
    ClientResponse set(std::int64_t menu_item, const std::vector<Json>& lines) {
        return put("/api/stock/recipes/" + std::to_string(menu_item), {{"lines", Json(lines)}});
    }
    // A recipe as "stock item=quantity", by stock item id.
    std::vector<std::string> recipe(std::int64_t menu_item) {
        return lines("SELECT stock_item_id || '=' || quantity FROM recipe_lines WHERE menu_item_id = " +
                     std::to_string(menu_item) + " ORDER BY stock_item_id");
    }
    static Json line(std::int64_t stock_item, double quantity) { return {{"stockItemId", stock_item}, {"quantity", quantity}}; }

    std::int64_t drinks = 0, gt = 0, gin = 0, tonic = 0;
};

TEST_F(Recipes, APutReplacesTheWholeRecipe) {
    // Tonic is sent first on purpose: the audit summary below keeps the order sent, while recipe()
    // sorts by id.
    const auto res = set(gt, {line(tonic, 1), line(gin, 1)});
    ASSERT_EQ(res.status, 204) << res.body;
    EXPECT_TRUE(res.body.empty());
    const auto g = std::to_string(gin), t = std::to_string(tonic);
    EXPECT_EQ(recipe(gt), (std::vector<std::string>{g + "=1.0", t + "=1.0"}));

    // Quantities are kept to three decimals, so 0.33333 is stored as 0.333. The Tonic line is gone
    // because the new list replaces the old one and isn't merged into it.
    ASSERT_EQ(set(gt, {line(gin, 0.33333)}).status, 204);
    EXPECT_EQ(recipe(gt), std::vector<std::string>{g + "=0.333"});
    // A million is the largest quantity accepted; the refusal test below tries 1,000,000.5.
    ASSERT_EQ(set(gt, {line(gin, 1'000'000)}).status, 204);
    EXPECT_EQ(recipe(gt), std::vector<std::string>{g + "=1000000.0"});
    // An empty list is a valid recipe: it clears the lines and is audited as "nothing".
    ASSERT_EQ(set(gt, {}).status, 204);
    EXPECT_TRUE(recipe(gt).empty());

    const auto id = std::to_string(gt);
    EXPECT_EQ(stock_audit(), (std::vector<std::string>{
                                 "recipe.set|Recipe for Gin and tonic: 1 bottle Tonic, 1 tot Gin|" + id + "|Owner",
                                 "recipe.set|Recipe for Gin and tonic: 0.333 tot Gin|" + id + "|Owner",
                                 "recipe.set|Recipe for Gin and tonic: 1000000 tot Gin|" + id + "|Owner",
                                 "recipe.set|Recipe for Gin and tonic: nothing|" + id + "|Owner",
                             }));
}

TEST_F(Recipes, ARefusedLineLeavesTheOldRecipe) {
    ASSERT_EQ(set(gt, {line(gin, 1), line(tonic, 1)}).status, 204);
    // Tonic is switched off only after it is in the recipe, so the cases below also show that an
    // inactive item is refused for its quantity or for being repeated, not for being off.
    run("UPDATE stock_items SET active = 0 WHERE id = ?1", tonic);
    struct Case {
        std::string what;
        std::vector<Json> lines;
        std::string message;
    };
    // Several cases put a good line before the bad one, so a write made line by line without a
    // rollback would show up in recipe(). 0.0004 is above zero as sent but rounds to 0.000, and is
    // refused like zero.
    const std::vector<Case> cases = {
        {"the same item twice", {line(tonic, 2), line(gin, 1), line(tonic, 1)}, "Tonic is in the recipe twice"},
        {"no such stock item", {line(gin, 1), line(999, 1)}, "one of those stock items doesn't exist"},
        {"zero", {line(tonic, 0)}, "the quantity of Tonic doesn't look right"},
        {"negative", {line(gin, 1), line(tonic, -1)}, "the quantity of Tonic doesn't look right"},
        {"above a million", {line(gin, 1'000'000.5)}, "the quantity of Gin doesn't look right"},
        {"rounds to nothing", {line(gin, 0.0004)}, "the quantity of Gin doesn't look right"},
        // Validation runs line by line: the first bad line decides.
        {"first bad line", {line(gin, -1), line(999, 1)}, "the quantity of Gin doesn't look right"},
    };
    const auto before = recipe(gt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal_text(set(gt, c.lines)), c.message);
        EXPECT_EQ(recipe(gt), before);
    }
    // The one row belongs to the PUT that set up the recipe; a refusal leaves no audit row.
    EXPECT_EQ(stock_audit().size(), 1u);
    EXPECT_EQ(set(999, {}).status, 404);
    // The menu item is looked up before the lines are checked: a bad line under an unknown menu
    // item is still a 404.
    EXPECT_EQ(set(999, {line(999, -1)}).status, 404);
    // An inactive stock item may still be used.
    EXPECT_EQ(set(gt, {line(tonic, 2)}).status, 204);
}

TEST_F(Recipes, TheListCostsEveryMenuItemAtTodaysStockCosts) {
    // Sort 0 puts Food ahead of Drinks although it was created later. The category is switched
    // off, which is why Jollof is listed as inactive without being switched off itself.
    const auto food = run("INSERT INTO menu_categories (name, sort, active) VALUES ('Food', 0, 0)");
    // A price of zero leaves nothing to take a percentage of, so marginPct is expected to be null
    // while the margin is still 0 − 33.3.
    const auto rice = run("INSERT INTO menu_items (category_id, name, price, sort) VALUES (?1, 'Jollof', 0, 2)", food);
    // Switched off itself and without a recipe, Water is still listed, with cost 0 and the full
    // price as margin.
    const auto water = run("INSERT INTO menu_items (category_id, name, price, active) VALUES (?1, 'Water', 3000, 0)", drinks);
    const auto rice_kg = run("INSERT INTO stock_items (name, base_unit, cost) VALUES ('Rice', 'kg', 100)");
    ASSERT_EQ(set(gt, {line(tonic, 1), line(gin, 1)}).status, 204);
    ASSERT_EQ(set(rice, {line(rice_kg, 0.333)}).status, 204);

    const auto res = get("/api/stock/recipes", admin);
    ASSERT_EQ(res.status, 200) << res.body;
    // For the gin and tonic: 1 × 6000 + 1 × 500 = 6500, margin 20000 − 6500 = 13500, and 13500 /
    // 20000 = 67.5%.
    const Json expected = Json::array({
        {{"menuItemId", rice},
         {"name", "Jollof"},
         {"category", "Food"},
         {"price", 0.0},
         {"active", false},
         {"lines", Json::array({{{"stockItemId", rice_kg}, {"name", "Rice"}, {"baseUnit", "kg"}, {"quantity", 0.333},
                                 {"cost", 33.3}}})},
         {"cost", 33.3},
         {"margin", -33.3},
         {"marginPct", nullptr}},
        {{"menuItemId", gt},
         {"name", "Gin and tonic"},
         {"category", "Drinks"},
         {"price", 20000.0},
         {"active", true},
         {"lines", Json::array({{{"stockItemId", gin}, {"name", "Gin"}, {"baseUnit", "tot"}, {"quantity", 1.0}, {"cost", 6000.0}},
                                {{"stockItemId", tonic}, {"name", "Tonic"}, {"baseUnit", "bottle"}, {"quantity", 1.0},
                                 {"cost", 500.0}}})},
         {"cost", 6500.0},
         {"margin", 13500.0},
         {"marginPct", 67.5}},
        {{"menuItemId", water},
         {"name", "Water"},
         {"category", "Drinks"},
         {"price", 3000.0},
         {"active", false},
         {"lines", Json::array()},
         {"cost", 0.0},
         {"margin", 3000.0},
         {"marginPct", 100.0}},
    });
    // Compared as text because Json values 0 and 0.0 count as equal, while their dumps differ.
    EXPECT_EQ(res.json().dump(), expected.dump());
}

}  // namespace
