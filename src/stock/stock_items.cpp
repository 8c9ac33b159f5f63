/*
 * Creates and updates stock items together with their bigger units. Both handlers check the input
 * before they open a write transaction, then write the item row, replace its units and add an
 * audit row inside it. Names, category and units are taken from the checked copy, while cost,
 * levels and the active flag come straight from the input, which has passed the same check. An
 * update also reads the stored row first, since the rule on base units and the audit note both
 * need the old values.
 */
#include "stock/stock_items.hpp"

#include <algorithm>
#include <cmath>

#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

constexpr std::string_view kStockItemTaken = "there is already a stock item with that name";
constexpr std::size_t kLongestBaseUnit = 20;
constexpr double kLargestStockAmount = 1'000'000;
// Costs closer than this count as unchanged in the audit row.
constexpr double kCostTolerance = 1e-9;

// Both ends are allowed, so 0 and 1,000,000 pass. NaN and infinity fail, and the label opens the
// message to show which amount was meant.
Result<void> check_amount(double value, std::string_view label) {
    if (!(std::isfinite(value) && value >= 0 && value <= kLargestStockAmount))
        return fail(Error::bad_request(std::string(label) + " doesn't look right"));
    return {};
}

// Entries with a blank name are dropped without an error. The first bad entry ends the check, so
// the list comes back complete or not at all.
Result<std::vector<StockUnit>> check_units(const std::vector<Unit>& units, const std::string& base_unit) {
    std::vector<StockUnit> kept;
    for (const auto& u : units) {
        const std::string name(trim_unicode(u.name));
        if (name.empty()) continue;
        // The base unit counts as already listed, being the unit that the factors are measured in.
        // Trimmed names are compared exactly, so "Case" and "case" are two different units.
        const bool repeated = name == base_unit ||
                              std::any_of(kept.begin(), kept.end(), [&](const StockUnit& k) { return k.name == name; });
        if (repeated) return fail(Error::bad_request("\"" + name + "\" is listed twice"));
        // Tested again once rounded: a factor just above 1 would be stored as 1, which the
        // table refuses.
        const double factor = round_quantity(u.factor);
        if (!(std::isfinite(u.factor) && u.factor > 1 && u.factor <= kLargestStockAmount && factor > 1))
            return fail(Error::bad_request("a " + name + " must hold more than one " + base_unit));
        // Keeps the rounded factor, the one tested above, so what is stored is what was checked.
        kept.push_back({name, factor});
    }
    return kept;
}

struct StoredItem {
    std::string base_unit;
    double cost = 0;
};

// An empty optional means there is no such item, which the caller answers with not found; an error
// means the read itself failed.
Result<std::optional<StoredItem>> stored_item(db::Connection& c, std::int64_t id) {
    auto st = TRY(db::maybe_first_row(c, "SELECT base_unit, cost FROM stock_items WHERE id = ?1", id));
    if (!st) return std::optional<StoredItem>{};
    StoredItem item;
    // The reads are evaluated before the argument of finish, so the copy made there already holds
    // the stored values.
    return db::RowReader(*st).read(item.base_unit).read(item.cost).finish(std::optional<StoredItem>{item});
}

// Returns an empty text for an unchanged cost, so the caller can append the result without testing
// it. A change from 4 to 5 adds both amounts, old one first.
std::string cost_note(double old_cost, double new_cost) {
    if (std::abs(old_cost - new_cost) <= kCostTolerance) return "";
    return " \u2014 cost " + amount_text(old_cost) + " \u2192 " + amount_text(new_cost);
}

}  // namespace

// The base unit is trimmed before its length is tested, so blanks alone are refused, and before
// the units are checked, because they are compared with it. The amounts are tested but not copied
// into the result.
Result<CheckedStockItem> check_stock_item_input(const StockItemInput& in) {
    CheckedStockItem out;
    out.name = TRY(check_stock_name(in.name, "the stock item"));
    out.base_unit = std::string(trim_unicode(in.base_unit));
    const auto base_length = unicode_length(out.base_unit);
    if (base_length < 1 || base_length > kLongestBaseUnit)
        return fail(Error::bad_request("say what it's counted in: bottle, tot, kg\u2026"));
    TRY(check_amount(in.cost, "the cost"));
    TRY(check_amount(in.reorder_level, "the reorder level"));
    TRY(check_amount(in.par_level, "the par level"));
    out.units = TRY(check_units(in.units, out.base_unit));
    out.category = std::string(trim_unicode(in.category));
    return out;
}

// Deleting first makes the given list the complete set, and an empty list leaves the item with no
// bigger units. Call it inside a transaction: a failure between the delete and the last insert
// would otherwise leave the units incomplete.
Result<void> replace_stock_units(db::Connection& c, std::int64_t stock_item_id, const std::vector<StockUnit>& units) {
    TRY(c.execute("DELETE FROM stock_units WHERE stock_item_id = ?1", stock_item_id));
    for (const auto& u : units)
        TRY(c.execute("INSERT INTO stock_units (stock_item_id, name, factor) VALUES (?1, ?2, ?3)", stock_item_id, u.name,
                      u.factor));
    return {};
}

Result<HttpResponse> post_stock_items(ServerState& state, const Actor& actor, const StockItemInput& in) {
    const auto item = TRY(check_stock_item_input(in));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<HttpResponse> {
        TRY(execute_unique(c, kStockItemTaken,
                           "INSERT INTO stock_items (name, category, base_unit, cost, reorder_level, par_level, active) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           item.name, item.category, item.base_unit, in.cost, in.reorder_level, in.par_level, in.active));
        // Taken before the units are inserted, as those inserts would change the last row id.
        const auto id = c.last_insert_rowid();
        TRY(replace_stock_units(c, id, item.units));
        TRY(write_audit(c, actor, "stock", "item.create",
                        "Added stock item " + item.name + " (counted in " + item.base_unit + ", cost " +
                            amount_text(in.cost) + ")",
                        id));
        return json_response(201, Json{{"id", id}});
    });
}

Result<HttpResponse> put_stock_items_by_id(ServerState& state, const Actor& actor, std::int64_t id,
                                           const StockItemInput& in) {
    const auto item = TRY(check_stock_item_input(in));
    return empty_answer(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        // Has to come before the update, which overwrites the old base unit and cost.
        const auto stored = TRY(stored_item(c, id));
        if (!stored) return fail(Error::not_found());
        // Quantities already in the ledger are in the stored unit: it stays once the item moved.
        if (item.base_unit != stored->base_unit &&
            TRY(db::read_exists(c, "SELECT EXISTS(SELECT 1 FROM stock_moves WHERE stock_item_id = ?1)", id)))
            return fail(Error::bad_request(item.name + " is already counted in " + stored->base_unit +
                                           "s \u2014 add a bigger unit instead of changing it"));
        // A new cost changes the item alone; movements already in the ledger keep the unit cost
        // they were recorded with.
        TRY(execute_unique(c, kStockItemTaken,
                           "UPDATE stock_items SET name = ?1, category = ?2, base_unit = ?3, cost = ?4, "
                           "reorder_level = ?5, par_level = ?6, active = ?7 WHERE id = ?8",
                           item.name, item.category, item.base_unit, in.cost, in.reorder_level, in.par_level,
                           in.active, id));
        TRY(replace_stock_units(c, id, item.units));
        return write_audit(c, actor, "stock", "item.update",
                           "Updated stock item " + item.name + cost_note(stored->cost, in.cost), id);
    }), 204);
}

}  // namespace tapfold::server::api
