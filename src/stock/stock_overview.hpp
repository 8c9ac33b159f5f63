#pragma once
// The stock overview behind the stock screens: every item with its units, where it is kept and,
// for managers, how much each location holds, its value, whether it runs low and how much to
// order. Nothing is stored: on hand is summed from the ledger on every read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "error.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "stock/stock_items.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct StockLocation {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    bool active = true;
};

struct Supplier {
    std::int64_t id = 0;
    std::string name;
    std::string phone;
    bool active = true;
};

struct OnHand {
    std::int64_t location_id = 0;
    double quantity = 0;
};

// The figures only managers see; absent for the other roles, and written as nulls then.
struct StockFigures {
    double cost = 0;
    double reorder_level = 0;
    double par_level = 0;
    std::vector<OnHand> on_hand;  // ascending location id
    double total = 0;
    double value = 0;
    bool low = false;
    double suggested_order = 0;
};

struct StockItem {
    std::int64_t id = 0;
    std::string name;
    std::string category;
    std::string base_unit;
    std::vector<StockUnit> units;  // largest factor first
    bool active = true;
    std::vector<std::int64_t> kept_at;  // locations with any movement of the item
    std::optional<StockFigures> figures;
};

struct StockOverview {
    std::vector<StockLocation> locations;  // store rooms, bars, kitchens, others; by id within a kind
    std::vector<Supplier> suppliers;
    std::vector<StockItem> items;  // by category, then name
    bool full = false;
};

Json to_json(const StockOverview& o);

// Five reads whatever the number of items; `full` fills in the figures.
Result<StockOverview> load_stock_overview(db::Connection& c, bool full);

// Stock costs, levels and expected quantities are for ADMIN and MANAGER only.
bool sees_stock_costs(const Actor& actor);

// GET /api/stock: the figures for those who see stock costs.
Result<Json> get_stock(ServerState& state, const Actor& actor);

}  // namespace tapfold::server::api
