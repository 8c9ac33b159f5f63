/*
 * Writes a sale's recipe use into the stock ledger and turns part of it back when the item is
 * voided. A sale reads the recipe, settles on one location for the whole line, then records a
 * negative movement per stock item. A void works from the SALE movements that the sale left
 * behind, finding them by the id of the line that drew them. The stored movements are therefore
 * the one link between the two halves: whatever quantity, location and cost the sale recorded
 * decides what a later void gives back.
 */
#include "stock/sale_draw.hpp"

#include <vector>

#include "db/columns.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {
namespace {

// A split or merge copies a line to another bill and points the copy at the line it came
// from; only the first line drew stock. Chains longer than this are not followed further.
constexpr int kLongestMoveChain = 50;

// One recipe line joined with the stock item's cost at the time of reading; that cost is what the
// SALE movement keeps.
struct RecipeUse {
    std::int64_t stock_item_id = 0;
    double quantity = 0;
    double cost = 0;
};

// An empty list means the menu item has no recipe, which is not an error. Sorting by item id makes
// the movements of a sale come out in a fixed order.
Result<std::vector<RecipeUse>> recipe_of(db::Connection& c, std::int64_t menu_item_id) {
    return db::read_all<RecipeUse>(
        c,
        "SELECT r.stock_item_id, r.quantity, s.cost FROM recipe_lines r JOIN stock_items s ON s.id = r.stock_item_id "
        "WHERE r.menu_item_id = ?1 ORDER BY r.stock_item_id",
        [](const db::Statement& st) -> Result<RecipeUse> {
            RecipeUse u;
            return db::RowReader(st).read(u.stock_item_id).read(u.quantity).read(u.cost).finish(u);
        },
        menu_item_id);
}

// Where a sold line draws from; none when no location in use serves it.
Result<std::optional<std::int64_t>> sale_location(db::Connection& c, const SaleLine& line) {
    using Found = std::optional<std::int64_t>;
    // An order without a bar skips this step even when the line has a BAR station. The bar's id is
    // used directly as a stock location id.
    if (line.bar_id) {
        // Drinks and lines without a station come from the bar that serves the bill.
        const bool bar_line =
            !line.station_id ||
            TRY(db::read_exists(c, "SELECT EXISTS(SELECT 1 FROM stations WHERE id = ?1 AND kind = 'BAR')", *line.station_id));
        const bool bar_in_use = TRY(db::read_exists(
            c, "SELECT EXISTS(SELECT 1 FROM stock_locations WHERE id = ?1 AND active = 1)", *line.bar_id));
        if (bar_line && bar_in_use) return Found{line.bar_id};
    }
    // Also reached by a bar line whose bar is out of use. The inner join finds nothing for a
    // station with no stock location, so that case and an inactive location both fall through to
    // the last step.
    if (line.station_id) {
        auto st = TRY(db::maybe_first_row(c,
                                          "SELECT l.id FROM stations s JOIN stock_locations l ON l.id = s.stock_location_id "
                                          "WHERE s.id = ?1 AND l.active = 1",
                                          *line.station_id));
        if (st) return Found{TRY(db::read_int(*st, 0))};
    }
    // Taking the lowest id keeps the choice the same from sale to sale while the set of active
    // bars doesn't change.
    auto st = TRY(db::maybe_first_row(c, "SELECT id FROM stock_locations WHERE kind = 'BAR' AND active = 1 ORDER BY id LIMIT 1"));
    if (st) return Found{TRY(db::read_int(*st, 0))};
    return Found{};
}

// The line whose sale drew the stock of `item_id`.
Result<std::int64_t> drawing_line(db::Connection& c, std::int64_t item_id) {
    for (int i = 0; i < kLongestMoveChain; ++i) {
        auto st = TRY(db::first_row(c, "SELECT moved_from_item_id FROM order_items WHERE id = ?1", item_id));
        const auto from = TRY(db::read_opt_int(st, 0));
        if (!from) break;
        item_id = *from;
    }
    return item_id;
}

struct Drawn {
    std::int64_t stock_item_id = 0;
    std::int64_t location_id = 0;
    double quantity = 0;  // negative: what the sale took
    double unit_cost = 0;
};

}  // namespace

// The recipe is read first, so a line that has none costs no location look-up.
Result<void> deduct_sale_stock(db::Connection& c, const Actor& actor, const SaleLine& line,
                               std::string_view business_day) {
    const auto recipe = TRY(recipe_of(c, line.menu_item_id));
    if (recipe.empty()) return {};
    const auto location = TRY(sale_location(c, line));
    if (!location) return {};
    // With 0.05 of an item in the recipe and 3 sold, the movement is −0.15.
    for (const auto& use : recipe)
        TRY(record_stock_move(c, actor,
                              {.stock_item_id = use.stock_item_id,
                               .location_id = *location,
                               .kind = StockMoveKind::SALE,
                               .quantity = -(use.quantity * static_cast<double>(line.quantity)),
                               .unit_cost = use.cost,
                               .links = {.order_item_id = line.order_item_id},
                               .note = "",
                               .business_day = std::string(business_day)}));
    return {};
}

// The draw and the quantity it is divided by are both read from the line that drew, because a
// share is only right when the two belong together.
Result<void> return_voided_stock(db::Connection& c, const Actor& actor, const VoidedLine& line,
                                 std::string_view business_day) {
    const auto sold_line = TRY(drawing_line(c, line.voided_item_id));
    const auto ordered = TRY(c.query_int("SELECT quantity FROM order_items WHERE id = ?1", sold_line));
    // Earlier voids are not subtracted: each returns its own share of the whole draw.
    const auto drawn = TRY(db::read_all<Drawn>(
        c,
        "SELECT stock_item_id, location_id, SUM(quantity), MAX(unit_cost) FROM stock_moves "
        "WHERE order_item_id = ?1 AND kind = 'SALE' GROUP BY stock_item_id, location_id",
        [](const db::Statement& st) -> Result<Drawn> {
            Drawn d;
            return db::RowReader(st).read(d.stock_item_id).read(d.location_id).read(d.quantity).read(d.unit_cost)
                .finish(d);
        },
        sold_line));
    // For a line of 4 that drew −200, voiding 1 gives −(−200) ÷ 4 × 1 = 50 back. A sale that drew
    // nothing leaves no groups here, so nothing is returned.
    for (const auto& d : drawn)
        TRY(record_stock_move(c, actor,
                              {.stock_item_id = d.stock_item_id,
                               .location_id = d.location_id,
                               .kind = StockMoveKind::SALE_RETURN,
                               .quantity = -d.quantity / static_cast<double>(ordered) * static_cast<double>(line.quantity),
                               .unit_cost = d.unit_cost,
                               .links = {.order_item_id = line.void_item_id},
                               .note = "void, not made",
                               .business_day = std::string(business_day)}));
    return {};
}

}  // namespace tapfold::server::api
