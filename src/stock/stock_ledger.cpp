/*
 * Writes signed stock movements to the ledger, sums them back per location, and checks the
 * quantities, names, locations and dates the stock routes are given. The checks return the cleaned
 * value as well as a verdict, so a caller goes on with the result and not with its input.
 * Quantities written, summed or checked all pass through round_quantity, which keeps them on the
 * same 3-decimal grid. A failed check or database call comes back as an error through TRY, and
 * nothing after it runs.
 */
#include "stock/stock_ledger.hpp"

#include <cmath>

#include "core/util.hpp"
#include "db/columns.hpp"

namespace tapfold::server::api {
namespace {

constexpr double kLargestQuantity = 1'000'000;
constexpr std::size_t kLongestStockName = 80;

Error bad_quantity(std::string_view item_name) {
    return Error::bad_request("the quantity of " + std::string(item_name) + " doesn't look right");
}

// Goes through sys_days so that month and year ends carry: one day before 2024-03-01 is
// 2024-02-29.
Day days_before(Day day, int days) { return Day{std::chrono::sys_days{day} - std::chrono::days{days}}; }

}  // namespace

std::string_view stock_move_kind_name(StockMoveKind kind) {
    switch (kind) {
        case StockMoveKind::RECEIVE: return "RECEIVE";
        case StockMoveKind::TRANSFER: return "TRANSFER";
        case StockMoveKind::SALE: return "SALE";
        case StockMoveKind::SALE_RETURN: return "SALE_RETURN";
        case StockMoveKind::WASTE: return "WASTE";
        case StockMoveKind::COUNT: return "COUNT";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is missing above.
    return "";
}

double round_quantity(double q) { return round_places(q, 3); }

Result<void> record_stock_move(db::Connection& c, const Actor& actor, const StockMove& move) {
    const double q = round_quantity(move.quantity);
    // Tested after rounding: 0.0004 is skipped, while -0.0006 is written as -0.001.
    if (q == 0) return {};
    // Every sold line writes here, a long import thousands of times: prepared once per connection.
    TRY(c.execute_cached("INSERT INTO stock_moves (stock_item_id, location_id, kind, quantity, unit_cost, receipt_id, "
                  "transfer_id, count_id, order_item_id, note, user_id, business_day) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                  move.stock_item_id, move.location_id, stock_move_kind_name(move.kind), q, move.unit_cost,
                  move.links.receipt_id, move.links.transfer_id, move.links.count_id, move.links.order_item_id,
                  move.note, actor.id, move.business_day));
    return {};
}

Result<double> on_hand_at(db::Connection& c, std::int64_t stock_item_id, std::int64_t location_id) {
    auto st = TRY(db::first_row(c,
                                "SELECT COALESCE(SUM(quantity), 0) FROM stock_moves "
                                "WHERE stock_item_id = ?1 AND location_id = ?2",
                                stock_item_id, location_id));
    // Adding doubles drifts (0.1 + 0.2 gives 0.30000000000000004), so the sum is rounded again to
    // 0.3.
    return round_quantity(TRY(db::read_real(st, 0)));
}

Result<StockItemBasics> stock_item_basics(db::Connection& c, std::int64_t stock_item_id) {
    auto st = TRY(db::maybe_first_row(c, "SELECT name, base_unit, cost FROM stock_items WHERE id = ?1", stock_item_id));
    if (!st) return fail(Error::bad_request("one of those stock items doesn't exist"));
    StockItemBasics b;
    return db::RowReader(*st).read(b.name).read(b.base_unit).read(b.cost).finish(b);
}

Result<std::string> require_active_location(db::Connection& c, std::int64_t location_id) {
    auto name = TRY(db::read_first_text(c, "SELECT name FROM stock_locations WHERE id = ?1 AND active = 1", location_id));
    if (!name) return fail(Error::bad_request("choose a stock location that's in use"));
    return *name;
}

Result<double> check_stock_quantity(double quantity, std::string_view item_name) {
    // The limit applies to the quantity as sent: 1,000,000.0004 is refused although it would round
    // to 1,000,000.
    if (!(std::isfinite(quantity) && quantity > 0 && quantity <= kLargestQuantity)) return fail(bad_quantity(item_name));
    return round_quantity(quantity);
}

Result<double> check_stored_quantity(double quantity, std::string_view item_name) {
    // 0.0004 passes the shared check as a positive number, comes back as 0 and is refused by the
    // next line.
    const double q = TRY(check_stock_quantity(quantity, item_name));
    if (q <= 0) return fail(bad_quantity(item_name));
    return q;
}

Result<std::string> check_stock_name(std::string_view name, std::string_view what) {
    const auto trimmed = trim_unicode(name);
    // Measured after trimming, so a name made only of spaces has length 0 and is refused.
    const auto length = unicode_length(trimmed);
    if (length < 1 || length > kLongestStockName) return fail(Error::bad_request(std::string(what) + " needs a name"));
    return std::string(trimmed);
}

Result<StockRange> stock_report_range(db::Connection& c, const StockRangeQuery& query, int span_days) {
    // Read even when both dates are given, so a failure here fails every report.
    const auto today = TRY(parse_day(TRY(current_business_day(c)), "the day"));
    const Day to = query.to ? TRY(parse_day(*query.to, "the end date")) : today;
    Day from = to;
    if (query.from) {
        from = TRY(parse_day(*query.from, "the start date"));
    } else {
        // Both ends count, hence the minus 1: 7 days ending on 2024-03-07 start on 2024-03-01.
        from = days_before(to, span_days - 1);
        // Dates are written with four-digit years: a span that reaches before year 0 has no text.
        if (static_cast<int>(from.year()) < 0) return fail(Error::bad_request("the end date is too early"));
    }
    // Equal dates pass and give a one-day report. With a span of at least 1, only a start date
    // that was sent can fail here.
    if (std::chrono::sys_days{from} > std::chrono::sys_days{to})
        return fail(Error::bad_request("the start date is after the end date"));
    return StockRange{format_day(from), format_day(to)};
}

}  // namespace tapfold::server::api
