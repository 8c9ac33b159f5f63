#pragma once
// Recipes: what one of a menu item uses, in base units of stock items. A sale draws its recipe
// out of the ledger (sale_draw), so a recipe is replaced as a whole, never edited line by line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct RecipeLineInput {
    std::int64_t stock_item_id = 0;
    double quantity = 0;  // base units per one of the menu item
    static constexpr std::string_view record_name = "RecipeLineInput";
    static constexpr auto fields = std::tuple{
        field("stockItemId", &RecipeLineInput::stock_item_id),
        field("quantity", &RecipeLineInput::quantity),
    };
};

// The body of PUT /api/stock/recipes/:menu_item_id; no lines removes the recipe.
struct RecipeInput {
    std::vector<RecipeLineInput> lines;
    static constexpr std::string_view record_name = "RecipeInput";
    static constexpr auto fields = std::tuple{
        field("lines", &RecipeInput::lines),
    };
};

struct RecipeLine {
    std::int64_t stock_item_id = 0;
    std::string name;
    std::string base_unit;
    double quantity = 0;
    double cost = 0;  // quantity × the item's current cost, to cents
};

// One menu item with its recipe, costed at the stock items' current costs.
struct MenuRecipe {
    std::int64_t menu_item_id = 0;
    std::string name;
    std::string category;
    double price = 0;
    bool active = true;  // the item and its category both active
    std::vector<RecipeLine> lines;
    double cost = 0;
    double margin = 0;
    std::optional<double> margin_pct;  // none when the price is 0
};

Json to_json(const RecipeLine& l);
Json to_json(const MenuRecipe& r);

// GET /api/stock/recipes: every menu item, active or not, in menu order, with its recipe.
Result<Json> get_stock_recipes(ServerState& state);

// PUT /api/stock/recipes/:menu_item_id: replaces the recipe and writes one audit row; 204.
Result<HttpResponse> put_stock_recipes_by_menu_item_id(ServerState& state, const Actor& actor,
                                                       std::int64_t menu_item_id, const RecipeInput& in);

}  // namespace tapfold::server::api
