/*
 * Builds the stock overview from whole-table reads joined in memory by item id, then writes it as
 * JSON. get_stock turns the actor's role into the `full` flag, and load_stock_overview reads the
 * lists, the units and the ledger sums before it goes through the items. Each item takes its units
 * and holdings out of the maps, and figures_of runs only when `full` is set. The JSON has the same
 * keys either way, so a client sees nulls, not missing keys, where figures are withheld.
 */
#include "stock/stock_overview.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

// A level is met up to half a thousandth above it, so rounding never hides a low item.
constexpr double kLevelSlack = 0.0005;

Result<std::vector<StockLocation>> read_locations(db::Connection& c) {
    // The CASE puts store rooms first, where sorting on the text of the kind would start with BAR.
    // A kind not named here sorts last.
    return db::read_all<StockLocation>(
        c,
        "SELECT id, name, kind, active FROM stock_locations ORDER BY CASE kind WHEN 'STORE' THEN 0 "
        "WHEN 'BAR' THEN 1 WHEN 'KITCHEN' THEN 2 ELSE 3 END, id",
        [](const db::Statement& st) -> Result<StockLocation> {
            StockLocation l;
            return db::RowReader(st).read(l.id).read(l.name).read(l.kind).read(l.active).finish(l);
        });
}

Result<std::vector<Supplier>> read_suppliers(db::Connection& c) {
    return db::read_all<Supplier>(c, "SELECT id, name, phone, active FROM suppliers ORDER BY name",
                                  [](const db::Statement& st) -> Result<Supplier> {
                                      Supplier s;
                                      return db::RowReader(st).read(s.id).read(s.name).read(s.phone).read(s.active)
                                          .finish(s);
                                  });
}

// Carries the item id beside a value whose own type has no place for it, so that rows can be
// grouped by item after the read.
template <class T>
struct Keyed {
    std::int64_t item_id = 0;
    T value;
};

Result<std::unordered_map<std::int64_t, std::vector<StockUnit>>> read_units(db::Connection& c) {
    auto rows = TRY(db::read_all<Keyed<StockUnit>>(
        c, "SELECT stock_item_id, name, factor FROM stock_units ORDER BY factor DESC",
        [](const db::Statement& st) -> Result<Keyed<StockUnit>> {
            Keyed<StockUnit> r;
            return db::RowReader(st).read(r.item_id).read(r.value.name).read(r.value.factor).finish(r);
        }));
    std::unordered_map<std::int64_t, std::vector<StockUnit>> units;
    // push_back keeps the query's order within each item, so a case of 24 comes before a pack of
    // 6. An item without units gets no entry.
    for (auto& r : rows) units[r.item_id].push_back(std::move(r.value));
    return units;
}

// One grouped pass over the ledger: what each location holds of each item.
Result<std::unordered_map<std::int64_t, std::vector<OnHand>>> read_on_hand(db::Connection& c) {
    // A pair gets a row as soon as it has one movement, even if the sum is 0: +5 and -5 still list
    // the location. kept_at relies on this.
    auto rows = TRY(db::read_all<Keyed<OnHand>>(
        c,
        "SELECT stock_item_id, location_id, SUM(quantity) FROM stock_moves GROUP BY stock_item_id, location_id "
        "ORDER BY location_id",
        [](const db::Statement& st) -> Result<Keyed<OnHand>> {
            Keyed<OnHand> r;
            return db::RowReader(st).read(r.item_id).read(r.value.location_id).read(r.value.quantity).finish(r);
        }));
    std::unordered_map<std::int64_t, std::vector<OnHand>> on_hand;
    for (auto& r : rows) {
        // Rounded per location before figures_of adds the locations up, so the total is the sum of
        // the quantities shown.
        r.value.quantity = round_quantity(r.value.quantity);
        on_hand[r.item_id].push_back(r.value);
    }
    return on_hand;
}

// Example: 6 and 3.5 on hand, cost 1.20, reorder level 10 and par level 24 give a total of 9.5, a
// value of 11.40, low set and a suggested order of 14.5.
StockFigures figures_of(bool active, double cost, double reorder_level, double par_level, std::vector<OnHand> on_hand) {
    StockFigures f{.cost = cost, .reorder_level = reorder_level, .par_level = par_level, .on_hand = std::move(on_hand)};
    double total = 0;
    for (const auto& h : f.on_hand) total += h.quantity;
    // Locations offset each other: 5 in one and -2 in another make a total of 3.
    f.total = round_quantity(total);
    // Stock below zero is worth nothing, never a negative amount.
    f.value = round_cents(std::max(f.total, 0.0) * cost);
    // A reorder level of 0 turns the warning off, and an inactive item is never low. With a level
    // of 10, a total of 10 is low and 10.001 is not.
    f.low = active && reorder_level > 0 && f.total <= reorder_level + kLevelSlack;
    // The target is the larger of the two levels, so a par level of 0 with a reorder level of 10
    // and 4 on hand suggests 6. Stock exactly at that target gives 0, and an item that isn't low
    // keeps the default 0.
    if (f.low) f.suggested_order = round_quantity(std::max(std::max(par_level, reorder_level) - f.total, 0.0));
    return f;
}

Json to_json(const StockFigures* f) {
    Json j;
    if (!f) {
        // These keys must match the ones written below; a figure added to one list belongs in the
        // other too.
        for (const char* key : {"cost", "reorderLevel", "parLevel", "onHand", "total", "value", "low", "suggestedOrder"})
            j[key] = nullptr;
        return j;
    }
    j["cost"] = f->cost;
    j["reorderLevel"] = f->reorder_level;
    j["parLevel"] = f->par_level;
    // Starts as an array so that an item without movements sends [], which stays distinct from the
    // null of withheld figures.
    Json on_hand = Json::array();
    for (const auto& h : f->on_hand) on_hand.push_back({{"locationId", h.location_id}, {"quantity", h.quantity}});
    j["onHand"] = std::move(on_hand);
    j["total"] = f->total;
    j["value"] = f->value;
    j["low"] = f->low;
    j["suggestedOrder"] = f->suggested_order;
    return j;
}

Json to_json(const StockItem& i) {
    Json j;
    j["id"] = i.id;
    j["name"] = i.name;
    j["category"] = i.category;
    j["baseUnit"] = i.base_unit;
    Json units = Json::array();
    for (const auto& u : i.units) units.push_back({{"name", u.name}, {"factor", u.factor}});
    j["units"] = std::move(units);
    j["active"] = i.active;
    j["keptAt"] = i.kept_at;
    // Merges the figures into the item's own object, not a nested one. update overwrites equal
    // keys, so a figure must not share a name with a key set above.
    j.update(to_json(i.figures ? &*i.figures : nullptr));
    return j;
}

}  // namespace

// A role not named here gets false. load_stock_overview does not look at the role itself and
// relies on its caller to pass this answer.
bool sees_stock_costs(const Actor& actor) { return actor.role == Role::ADMIN || actor.role == Role::MANAGER; }

Json to_json(const StockOverview& o) {
    Json locations = Json::array();
    for (const auto& l : o.locations)
        locations.push_back({{"id", l.id}, {"name", l.name}, {"kind", l.kind}, {"active", l.active}});
    Json suppliers = Json::array();
    for (const auto& s : o.suppliers)
        suppliers.push_back({{"id", s.id}, {"name", s.name}, {"phone", s.phone}, {"active", s.active}});
    Json items = Json::array();
    for (const auto& i : o.items) items.push_back(to_json(i));
    Json j;
    j["locations"] = std::move(locations);
    j["suppliers"] = std::move(suppliers);
    j["items"] = std::move(items);
    j["full"] = o.full;
    return j;
}

Result<StockOverview> load_stock_overview(db::Connection& c, bool full) {
    StockOverview o{.locations = TRY(read_locations(c)), .suppliers = TRY(read_suppliers(c)), .full = full};
    auto units = TRY(read_units(c));
    auto on_hand = TRY(read_on_hand(c));
    // Holds the cost and levels beside the item, because StockItem can carry them only inside
    // `figures`, which must stay empty when `full` is false.
    struct Row {
        StockItem item;
        double cost = 0, reorder_level = 0, par_level = 0;
    };
    auto rows = TRY(db::read_all<Row>(
        c,
        "SELECT id, name, category, base_unit, cost, reorder_level, par_level, active FROM stock_items "
        "ORDER BY category, name",
        [](const db::Statement& st) -> Result<Row> {
            Row r;
            // The reads follow the column order of the SELECT, so the two must change together.
            return db::RowReader(st).read(r.item.id).read(r.item.name).read(r.item.category).read(r.item.base_unit)
                .read(r.cost).read(r.reorder_level).read(r.par_level).read(r.item.active).finish(r);
        }));
    o.items.reserve(rows.size());
    for (auto& r : rows) {
        std::vector<OnHand> held;
        // Moving out of the map is fine because each item id comes up once. An item with no
        // movements keeps an empty list and a total of 0.
        if (auto it = on_hand.find(r.item.id); it != on_hand.end()) held = std::move(it->second);
        if (auto it = units.find(r.item.id); it != units.end()) r.item.units = std::move(it->second);
        // Filled for every role, and before `held` is moved into figures_of on the next line.
        for (const auto& h : held) r.item.kept_at.push_back(h.location_id);
        if (full) r.item.figures = figures_of(r.item.active, r.cost, r.reorder_level, r.par_level, std::move(held));
        o.items.push_back(std::move(r.item));
    }
    return o;
}

Result<Json> get_stock(ServerState& state, const Actor& actor) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        return to_json(TRY(load_stock_overview(c, sees_stock_costs(actor))));
    });
}

}  // namespace tapfold::server::api
