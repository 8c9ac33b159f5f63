// Importing stock items, the menu, recipes and opening stock.
#include "import_fixture.hpp"

using namespace tapfold;
using namespace tapfold::test;

namespace {

// Cells left blank are stored as zeros for the numbers and as empty text for the group, as the
// Lime row shows with only its first two columns filled. The headings reorder_at, order_up_to and
// group end up in reorder_level, par_level and category.
TEST_F(ImportTest, StockItemsWithTheirBiggerUnits) {
    EXPECT_EQ(imported({{"stock.csv",
                         "item,unit,cost,reorder_at,order_up_to,group,bigger_unit,holds\n"
                         "Rum,bottle,80,2,6,Spirits,case,12\n"
                         "Lime,each,,,,,,\n"}}),
              std::vector<std::string>{"Stock items: 2"});
    EXPECT_EQ(lines("SELECT name, category, base_unit, cost, reorder_level, par_level FROM stock_items ORDER BY id"),
              (std::vector<std::string>{"Rum|Spirits|bottle|80.0|2.0|6.0", "Lime||each|0.0|0.0|0.0"}));
    // A second file updates in place and keeps the units it doesn't name.
    EXPECT_EQ(imported({{"stock.csv", "item,unit,cost,bigger_unit,factor\nRum,bottle,90,crate,24\n"}}),
              std::vector<std::string>{"Stock items: 1"});
    // The second file names only the crate and heads the size column factor instead of holds. Rum
    // must end with both units, case 12 from the first file and crate 24 from the second.
    EXPECT_EQ(lines("SELECT s.name || ' ' || u.name || ' ' || u.factor FROM stock_units u JOIN stock_items s ON s.id = u.stock_item_id ORDER BY u.id"),
              (std::vector<std::string>{"Rum case 12.0", "Rum crate 24.0"}));
    EXPECT_EQ(one("SELECT cost FROM stock_items WHERE name = 'Rum'"), "90.0");

    // Each row stops at the cell under test, so these rows have fewer cells than the header's
    // seven. Cells before the bad one are good, which ties each message to one rule. A size of
    // exactly 1 is refused like a missing one, but with its own message.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Gin,bottle,-1", "the cost can't be negative"},
        {"Gin,bottle,1,-2", "reorder at can't be negative"},
        {"Gin,bottle,1,2,-3", "order up to can't be negative"},
        {"Gin,bottle,1,2,3,case", "say how many the bigger unit holds"},
        {"Gin,bottle,1,2,3,case,1", "a bigger unit must hold more than one"},
        {"Gin,,1", "counted in is empty"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal("stock.csv", "item,unit,cost,reorder_level,par_level,bigger_unit,holds", row), "stock.csv line 2: " + why);
}

TEST_F(ImportTest, MenuMakesStationsCategoriesItemsAndTheirOptions) {
    // This option exists before the import with a price of its own. The import has to link to it
    // by name and keep the 0.5, while Extra lime, which it makes itself, starts at 0.
    sql("INSERT INTO modifiers (name, price_delta) VALUES ('No ice', 0.5)");
    // An inactive category with sort 7: new categories are numbered on from it as 8 and 9, and
    // importing an item into it neither reactivates nor moves it.
    const auto cat = sql("INSERT INTO menu_categories (name, sort, active) VALUES ('Old', 7, 0)");
    // The price is quoted because it holds a comma, and "Le 1,200" is read as 1200. Category names
    // match whatever their case, so "cocktails" and "old" make no new rows and six items fall in
    // three categories.
    EXPECT_EQ(imported({{"menu.csv",
                         "Category,Made at,Item,Price,Price USD,On menu,Description,Options\n"
                         "Cocktails,Bar,Mojito,\"Le 1,200\",2.125,,Minty,No ice| |no ice|Extra lime\n"
                         "cocktails,Kitchen,Punch,900,,no,,\n"
                         "Cocktails,Bar,Daiquiri,1000,,yes,,\n"
                         "Grill,Smoky GRILL,Suya,50,,,,\n"
                         "Grill,,Kebab,60,,,,\n"
                         "old,,Relic,1,,,,\n"}}),
              std::vector<std::string>{"Menu: 6 items in 3 categories"});
    // A station that doesn't exist is made, its kind from its name.
    EXPECT_EQ(one("SELECT kind, stock_location_id IS NULL FROM stations WHERE name = 'Smoky GRILL'"), "GRILL|1");
    // A new category takes its station from the first row that names it: Cocktails stays at Bar
    // although Punch, the second row, says Kitchen.
    EXPECT_EQ(lines("SELECT c.name, c.sort, c.active, ifnull(s.name, '-') FROM menu_categories c "
                    "LEFT JOIN stations s ON s.id = c.station_id ORDER BY c.id"),
              (std::vector<std::string>{"Old|7|0|-", "Cocktails|8|1|Bar", "Grill|9|1|Smoky GRILL"}));
    // An item stores a station only where it differs from its category's, so Mojito has none and
    // Punch has Kitchen. The dollar price 2.125 is rounded to 2.13 and a blank one is null. Sort
    // restarts at 1 in each category, and a blank "on menu" cell means active.
    EXPECT_EQ(lines("SELECT i.name, i.price, ifnull(i.price_usd, '-'), ifnull(s.name, '-'), i.sort, i.active, i.description "
                    "FROM menu_items i LEFT JOIN stations s ON s.id = i.station_id ORDER BY i.id"),
              (std::vector<std::string>{"Mojito|1200.0|2.13|-|1|1|Minty", "Punch|900.0|-|Kitchen|2|0|",
                                        "Daiquiri|1000.0|-|-|3|1|", "Suya|50.0|-|-|1|1|", "Kebab|60.0|-|-|2|1|",
                                        "Relic|1.0|-|-|1|1|"}));
    EXPECT_EQ(count("SELECT category_id FROM menu_items WHERE name = 'Relic'"), cat);
    // The cell "No ice| |no ice|Extra lime" yields two links: the blank part is skipped and the
    // repeat in another case is dropped.
    EXPECT_EQ(lines("SELECT m.name || ' ' || m.price_delta FROM item_modifiers im JOIN modifiers m ON m.id = im.modifier_id "
                    "JOIN menu_items i ON i.id = im.item_id WHERE i.name = 'Mojito' ORDER BY m.id"),
              (std::vector<std::string>{"No ice 0.5", "Extra lime 0.0"}));
    // An empty options cell leaves an item without options.
    EXPECT_EQ(imported({{"menu.csv", "category,item,price,options\nCocktails,Mojito,1200,\n"}}),
              std::vector<std::string>{"Menu: 1 items in 1 categories"});
    // Counts links for the whole table, which works because Mojito was the one item with options.
    EXPECT_EQ(count("SELECT count(*) FROM item_modifiers"), 0);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Soft,Cola,", "Cola has no price"},
        {"Soft,Cola,-1", "the price can't be negative"},
        {"Soft,Cola,1,-1", "the dollar price can't be negative"},
        {"Soft,Cola,1,,maybe", "on menu should be yes or no, not \"maybe\""},
        {",Cola,1", "category is empty"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal("menu.csv", "category,item,price,usd,on_menu", row), "menu.csv line 2: " + why);
}

// The menu's etag must differ after an import. If it stayed the same, a client that revalidates by
// etag would go on showing the menu it already holds.
TEST_F(ImportTest, MenuVersionMovesSoClientsReadTheNewMenu) {
    const auto before = get("/api/menu", admin).header("etag");
    imported({{"menu.csv", "category,item,price\nSoft,Cola,10\n"}});
    EXPECT_NE(get("/api/menu", admin).header("etag"), before);
}

TEST_F(ImportTest, RecipesReplaceTheItemsTheyName) {
    // Recipes refer to stock items and menu items by name, so both have to exist before a recipe
    // file is imported.
    imported({{"stock.csv", "item,unit\nRum,ml\nLime,each\nSugar,g\n"},
              {"menu.csv", "category,item,price\nCocktails,Mojito,10\nCocktails,Daiquiri,10\n"}});
    // Gives both drinks a recipe first. The next file names only Mojito, so Mojito's Sugar line
    // must go while Daiquiri's Rum line stays.
    imported({{"recipes.csv", "menu item,stock item,quantity\nMojito,Sugar,5\nDaiquiri,Rum,60\n"}});
    // Rum is listed twice for Mojito and the later amount wins, 45 over 50. The summary counts
    // menu items, not lines, so three rows report 1.
    EXPECT_EQ(imported({{"menu-recipes.csv", "item,uses,amount\nmojito,Rum,50\nMojito,lime,0.5\nMojito,Rum,45\n"}}),
              std::vector<std::string>{"Recipes: 1 menu items"});
    EXPECT_EQ(lines("SELECT i.name || ' ' || s.name || ' ' || r.quantity FROM recipe_lines r JOIN menu_items i ON i.id = r.menu_item_id "
                    "JOIN stock_items s ON s.id = r.stock_item_id ORDER BY i.name, s.name"),
              (std::vector<std::string>{"Daiquiri Rum 60.0", "Mojito Lime 0.5", "Mojito Rum 45.0"}));

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Pina,Rum,1", "there is no menu item called Pina"},
        {"Mojito,Mint,1", "there is no stock item called Mint"},
        {"Mojito,Rum,", "say how much it uses"},
        {"Mojito,Rum,0", "the quantity must be more than nothing"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal("recipes.csv", "menu_item,stock_item,quantity", row), "recipes.csv line 2: " + why);
}

TEST_F(ImportTest, OpeningStockIsAGoodsReceiptPerLocation) {
    imported({{"stock.csv", "item,unit,cost\nRum,bottle,80\nLime,each,2\n"}});
    // A blank unit cost falls back on the item's own cost, 80 for Rum, and the cost of -4 is
    // recorded as 0. "bar" and "Bar" are one location, so four lines make three receipts.
    EXPECT_EQ(imported({{"opening-stock.csv",
                         "location,stock item,quantity,unit cost\n"
                         "bar,Rum,6,\n"
                         "Store,Lime,100,1.5\n"
                         "Bar,lime,10,-4\n"
                         "Cellar Store,Rum,2,70\n"}}),
              std::vector<std::string>{"Opening stock: 4 lines in 3 locations"});
    // Each total is the sum of quantity times unit cost at that location: Bar 6 x 80 + 10 x 0 =
    // 480, Store 100 x 1.5 = 150, Cellar Store 2 x 70 = 140.
    EXPECT_EQ(lines("SELECT g.receipt_no, l.name, g.note, g.total_cost, g.received_by, g.business_day FROM goods_receipts g "
                    "JOIN stock_locations l ON l.id = g.location_id ORDER BY g.id"),
              (std::vector<std::string>{"1|Bar|Opening stock (imported)|480.0|1|2026-11-10",
                                        "2|Store|Opening stock (imported)|150.0|1|2026-11-10",
                                        "3|Cellar Store|Opening stock (imported)|140.0|1|2026-11-10"}));
    EXPECT_EQ(one("SELECT kind FROM stock_locations WHERE name = 'Cellar Store'"), "STORE");
    // Moves are written receipt by receipt, not in file order: Bar's Lime comes before Store's,
    // although the file lists it after.
    EXPECT_EQ(lines("SELECT s.name, l.name, m.kind, m.quantity, m.unit_cost, m.receipt_id IS NOT NULL FROM stock_moves m "
                    "JOIN stock_items s ON s.id = m.stock_item_id JOIN stock_locations l ON l.id = m.location_id ORDER BY m.id"),
              (std::vector<std::string>{"Rum|Bar|RECEIVE|6.0|80.0|1", "Lime|Bar|RECEIVE|10.0|0.0|1",
                                        "Lime|Store|RECEIVE|100.0|1.5|1", "Rum|Cellar Store|RECEIVE|2.0|70.0|1"}));
    // The items' own costs stay.
    EXPECT_EQ(lines("SELECT cost FROM stock_items ORDER BY id"), (std::vector<std::string>{"80.0", "2.0"}));

    // A quantity left blank gets a different message from one that is below zero.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Bar,Mint,1", "there is no stock item called Mint"},
        {"Bar,Rum,", "say how many there are"},
        {"Bar,Rum,-1", "the quantity must be more than nothing"},
        {",Rum,1", "location is empty"},
    };
    for (const auto& [row, why] : refused)
        EXPECT_EQ(refusal("on-hand.csv", "where,item,on_hand", row), "on-hand.csv line 2: " + why);
}

}  // namespace
