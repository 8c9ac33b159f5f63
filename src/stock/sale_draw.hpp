#pragma once
// Stock follows the till: each line of a round draws its recipe out of the ledger as SALE
// movements, and a void of an item that was not made gives its share back as SALE_RETURN
// movements. Both run on the caller's connection inside the caller's transaction (the round,
// the void or the import), write no audit row of their own, and never refuse a sale: stock may
// go below zero, and a line without a recipe or without a location to draw on draws nothing.
// Only database failures come back as errors; the caller then rolls everything back.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// One line of a round, right after its ITEM row was inserted.
struct SaleLine {
    std::int64_t order_item_id = 0;           // the ITEM row
    std::int64_t menu_item_id = 0;
    std::int64_t quantity = 0;                // items sold
    std::optional<std::int64_t> station_id;  // the station after the round's bar routing
    std::optional<std::int64_t> bar_id;      // the order's bar (orders.bar_id)
};

// Writes one SALE movement per recipe line: −(recipe quantity × items sold) at the stock
// item's current cost, linked to the ITEM row. The location is the order's bar when it is in
// use and the line has no station or a BAR station; else the station's own location when in
// use; else the first BAR location in use; else nothing is drawn.
Result<void> deduct_sale_stock(db::Connection& c, const Actor& actor, const SaleLine& line,
                               std::string_view business_day);

// One void, right after its VOID row was inserted.
struct VoidedLine {
    std::int64_t voided_item_id = 0;  // the ITEM voided (may be a copy moved in from another bill)
    std::int64_t void_item_id = 0;    // the new VOID row
    std::int64_t quantity = 0;        // items voided, a positive count
};

// Gives back (items voided ÷ items ordered) of what the line's sale drew, per stock item and
// location, as SALE_RETURN movements noted "void, not made", linked to the VOID row, at the
// highest unit cost the sale drew at. A copy moved in by a split or merge returns the share of
// the line it came from. The current recipe is never looked at.
Result<void> return_voided_stock(db::Connection& c, const Actor& actor, const VoidedLine& line,
                                 std::string_view business_day);

}  // namespace tapfold::server::api
