#pragma once
// Stock items and the bigger units they come in. Every quantity of an item is held in its base
// unit (bottle, tot, kg); its units (a case of 24 bottles) are listed for the screens and never
// used to convert on the server. Items are never deleted, only set inactive.
#include <cstdint>
#include <string>
#include <vector>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// A bigger unit as sent: how many base units one of it holds.
struct Unit {
    std::string name;
    double factor = 0;
    static constexpr std::string_view record_name = "Unit";
    static constexpr auto fields = std::tuple{
        field("name", &Unit::name),
        field("factor", &Unit::factor),
    };
};

// The body of both item routes; a PUT replaces every column and the whole unit list.
struct StockItemInput {
    std::string name;
    std::string category;
    std::string base_unit;
    std::vector<Unit> units;
    double cost = 0;
    double reorder_level = 0;
    double par_level = 0;
    bool active = true;
    static constexpr std::string_view record_name = "StockItemInput";
    static constexpr auto fields = std::tuple{
        field("name", &StockItemInput::name),
        field("category", &StockItemInput::category, or_default),
        field("baseUnit", &StockItemInput::base_unit),
        field("units", &StockItemInput::units, or_default),
        field("cost", &StockItemInput::cost, or_default),
        field("reorderLevel", &StockItemInput::reorder_level, or_default),
        field("parLevel", &StockItemInput::par_level, or_default),
        field("active", &StockItemInput::active, or_default),
    };
};

// A unit as stored: trimmed name, factor rounded to 3 decimals (above 1).
struct StockUnit {
    std::string name;
    double factor = 0;
};

// The texts of an item body cleaned; cost, levels and the active flag are used as sent.
struct CheckedStockItem {
    std::string name;
    std::string category;
    std::string base_unit;
    std::vector<StockUnit> units;  // units with a blank name are dropped
};

// The checks of an item body in their fixed order (name, base unit, cost, reorder level, par
// level, units); the first that fails is the answer. Needs no database.
Result<CheckedStockItem> check_stock_item_input(const StockItemInput& in);

// Replaces every unit of the item, inside the caller's transaction.
Result<void> replace_stock_units(db::Connection& c, std::int64_t stock_item_id, const std::vector<StockUnit>& units);

// POST /api/stock/items: 201 {"id": new id}. PUT /api/stock/items/:id: 204. The row, its
// units and the audit row change in one transaction.
Result<HttpResponse> post_stock_items(ServerState& state, const Actor& actor, const StockItemInput& in);
Result<HttpResponse> put_stock_items_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                           const StockItemInput& in);

}  // namespace tapfold::server::api
