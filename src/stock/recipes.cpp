/*
 * Lists the menu with the cost and margin of its recipes, and replaces the recipe of one menu
 * item. Reading takes all recipe lines in one query, groups them by menu item and hands each group
 * to its item, so there is no query per item. Costs are computed on reading from the stock items'
 * current cost and are not stored with the recipe, so a delivery that moves an item's cost shows
 * up in the next listing.
 */
#include "stock/recipes.hpp"

#include <map>

#include <sqlcipher/sqlite3.h>

#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

// Recipe lines of every menu item, each list in stock item name order.
Result<std::map<std::int64_t, std::vector<RecipeLine>>> read_recipe_lines(db::Connection& c) {
    struct Row {
        std::int64_t menu_item_id = 0;
        RecipeLine line;
        double stock_cost = 0;
    };
    // The sort runs over all recipes at once; appending the rows in that order leaves each menu
    // item's own list sorted by name.
    auto rows = TRY(db::read_all<Row>(
        c,
        "SELECT r.menu_item_id, s.id, s.name, s.base_unit, r.quantity, s.cost FROM recipe_lines r "
        "JOIN stock_items s ON s.id = r.stock_item_id ORDER BY s.name",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            return db::RowReader(st).read(r.menu_item_id).read(r.line.stock_item_id).read(r.line.name)
                .read(r.line.base_unit).read(r.line.quantity).read(r.stock_cost).finish(r);
        }));
    std::map<std::int64_t, std::vector<RecipeLine>> lines;
    for (auto& r : rows) {
        // Each line is rounded to cents here, and the recipe's cost is the sum of these rounded
        // values, so it matches the lines shown.
        r.line.cost = round_cents(r.line.quantity * r.stock_cost);
        lines[r.menu_item_id].push_back(std::move(r.line));
    }
    return lines;
}

Result<std::vector<MenuRecipe>> read_menu_recipes(db::Connection& c) {
    auto lines = TRY(read_recipe_lines(c));
    // An item counts as active only while its category is active as well. Inactive ones are still
    // listed.
    auto recipes = TRY(db::read_all<MenuRecipe>(
        c,
        "SELECT i.id, i.name, c.name, i.price, i.active AND c.active FROM menu_items i "
        "JOIN menu_categories c ON c.id = i.category_id ORDER BY c.sort, c.name, i.sort, i.name",
        [](const db::Statement& st) -> Result<MenuRecipe> {
            MenuRecipe r;
            return db::RowReader(st).read(r.menu_item_id).read(r.name).read(r.category).read(r.price).read(r.active)
                .finish(r);
        }));
    for (auto& r : recipes) {
        // The list can be moved out because a menu item id occurs once in this result. An item
        // without a recipe keeps an empty list, costs 0 and has its whole price as margin.
        if (auto it = lines.find(r.menu_item_id); it != lines.end()) r.lines = std::move(it->second);
        double cost = 0;
        for (const auto& l : r.lines) cost += l.cost;
        r.cost = round_cents(cost);
        r.margin = round_cents(r.price - r.cost);
        // For a price of 8.00 and lines of 1.25 and 0.75, the cost is 2.00, the margin 6.00 and
        // the percentage 75. A price of zero leaves the percentage unset, which becomes null in
        // the JSON.
        if (r.price > 0) r.margin_pct = round_places((r.price - r.cost) / r.price * 100, 2);
    }
    return recipes;
}

// Inserts one line; the table's key refuses a stock item that is already in this recipe.
Result<void> insert_recipe_line(db::Connection& c, std::int64_t menu_item_id, std::int64_t stock_item_id,
                                double quantity, const std::string& item_name) {
    // The result is kept rather than passed through TRY, so that a duplicate can be told apart
    // from other failures.
    auto r = c.execute("INSERT INTO recipe_lines (menu_item_id, stock_item_id, quantity) VALUES (?1, ?2, ?3)",
                       menu_item_id, stock_item_id, quantity);
    if (r) return {};
    // The extended code singles out the primary key; other database errors go back unchanged.
    if (r.error().kind == Error::Kind::Db && r.error().db.extended_code == SQLITE_CONSTRAINT_PRIMARYKEY)
        return fail(Error::bad_request(item_name + " is in the recipe twice"));
    return fail(r.error());
}

}  // namespace

Json to_json(const RecipeLine& l) {
    Json j;
    j["stockItemId"] = l.stock_item_id;
    j["name"] = l.name;
    j["baseUnit"] = l.base_unit;
    j["quantity"] = l.quantity;
    j["cost"] = l.cost;
    return j;
}

Json to_json(const MenuRecipe& r) {
    Json j;
    j["menuItemId"] = r.menu_item_id;
    j["name"] = r.name;
    j["category"] = r.category;
    j["price"] = r.price;
    j["active"] = r.active;
    j["lines"] = json_list(r.lines);
    j["cost"] = r.cost;
    j["margin"] = r.margin;
    j["marginPct"] = or_null(r.margin_pct);
    return j;
}

Result<Json> get_stock_recipes(ServerState& state) {
    return db::with_conn(state.pool, [](db::Connection& c) -> Result<Json> {
        return json_list(TRY(read_menu_recipes(c)));
    });
}

Result<HttpResponse> put_stock_recipes_by_menu_item_id(ServerState& state, const Actor& actor,
                                                       std::int64_t menu_item_id, const RecipeInput& in) {
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // Looked up before anything is deleted: an unknown id ends in 404, and the name is needed
        // for the audit text.
        const auto menu_item = TRY(db::read_first_text(c, "SELECT name FROM menu_items WHERE id = ?1", menu_item_id));
        if (!menu_item) return fail(Error::not_found());
        // The lines sent replace the old recipe entirely, so an empty list clears it and the audit
        // row says "nothing". If a later line is refused, the transaction is undone and the old
        // recipe stays.
        TRY(c.execute("DELETE FROM recipe_lines WHERE menu_item_id = ?1", menu_item_id));
        std::string summary;
        for (const auto& line : in.lines) {
            const auto item = TRY(stock_item_basics(c, line.stock_item_id));
            const double q = TRY(check_stored_quantity(line.quantity, item.name));
            TRY(insert_recipe_line(c, menu_item_id, line.stock_item_id, q, item.name));
            summary += (summary.empty() ? "" : ", ") + amount_text(q) + " " + item.base_unit + " " + item.name;
        }
        return write_audit(c, actor, "stock", "recipe.set",
                           "Recipe for " + *menu_item + ": " + (summary.empty() ? "nothing" : summary), menu_item_id);
    }), 204);
}

}  // namespace tapfold::server::api
