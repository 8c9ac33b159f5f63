#pragma once
// The stock ledger and the small checks every stock route shares. Stock is a ledger of
// movements (stock_moves) per item and location, in the item's base unit: plus in, minus out.
// What a location holds is the sum of its rows; no balance is stored, and rows are never
// changed or deleted (the schema's triggers refuse it).
//
// None of these opens a transaction, borrows a connection or writes an audit row: each runs on
// the caller's connection, inside the caller's transaction when it has one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/actor.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// Why stock moved, stored as the enumerator's text.
enum class StockMoveKind { RECEIVE, TRANSFER, SALE, SALE_RETURN, WASTE, COUNT };
std::string_view stock_move_kind_name(StockMoveKind kind);

// The documents a movement can point at; an absent one is stored as NULL.
struct StockMoveLinks {
    std::optional<std::int64_t> receipt_id;
    std::optional<std::int64_t> transfer_id;
    std::optional<std::int64_t> count_id;
    std::optional<std::int64_t> order_item_id;
};

// One movement to write. The sign of the quantity is the caller's: + in, − out.
struct StockMove {
    std::int64_t stock_item_id = 0;
    std::int64_t location_id = 0;
    StockMoveKind kind = StockMoveKind::COUNT;
    double quantity = 0;    // base units, rounded to 3 decimals when written
    double unit_cost = 0;   // what one base unit cost then, stored as given
    StockMoveLinks links;
    std::string note;
    std::string business_day;  // "YYYY-MM-DD" the movement belongs to
};

// A stock quantity rounded to 3 decimals, halves away from zero.
double round_quantity(double q);

// Writes one ledger row with the actor as its user; a quantity that rounds to 0.000 writes
// nothing and succeeds, so a tiny share never reaches the table's CHECK (quantity <> 0).
Result<void> record_stock_move(db::Connection& c, const Actor& actor, const StockMove& move);

// What a location holds of an item: the sum of its movements there, to 3 decimals (0 when none).
Result<double> on_hand_at(db::Connection& c, std::int64_t stock_item_id, std::int64_t location_id);

struct StockItemBasics {
    std::string name;
    std::string base_unit;
    double cost = 0;
};
// An item's name, base unit and cost, active or not; BadRequest
// "one of those stock items doesn't exist" when there is no such item.
Result<StockItemBasics> stock_item_basics(db::Connection& c, std::int64_t stock_item_id);

// The name of a location that is in use; BadRequest "choose a stock location that's in use"
// when there is no such location or it is switched off.
Result<std::string> require_active_location(db::Connection& c, std::int64_t location_id);

// A quantity above 0 and at most 1,000,000, rounded to 3 decimals (a positive quantity below
// 0.0005 passes and comes back as 0); else BadRequest "the quantity of {item} doesn't look right".
Result<double> check_stock_quantity(double quantity, std::string_view item_name);
// The same, for a quantity that is stored as it is (a recipe line): one that rounds to 0.000 is
// refused with the same message, since the table keeps only quantities above 0.
Result<double> check_stored_quantity(double quantity, std::string_view item_name);

// The name trimmed of white space, 1 to 80 characters; else BadRequest "{what} needs a name".
Result<std::string> check_stock_name(std::string_view name, std::string_view what);

// The query string of the stock reports.
struct StockRangeQuery {
    std::optional<std::int64_t> location;
    std::optional<std::string> from;
    std::optional<std::string> to;
    static constexpr bool in_query = true;
    static constexpr std::string_view record_name = "StockRangeQuery";
    static constexpr auto fields = std::tuple{
        field("location", &StockRangeQuery::location),
        field("from", &StockRangeQuery::from),
        field("to", &StockRangeQuery::to),
    };
};

// First and last business day of a report, "YYYY-MM-DD": `to` defaults to today's business
// day, `from` to `span_days` days ending on `to`.
struct StockRange {
    std::string from;
    std::string to;
};
Result<StockRange> stock_report_range(db::Connection& c, const StockRangeQuery& query, int span_days);

}  // namespace tapfold::server::api
