#pragma once
// The ITEM lines of a bill as voids and moves see them: what is still live of each, and moving
// some of a line onto another bill. A move never rewrites a line: a MOVE row takes the quantity
// off the bill it leaves and a new ITEM row, pointing back at the line, puts it on the other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// One ITEM row with what voids and moves left of it.
struct ItemLine {
    std::int64_t id = 0;
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::optional<std::int64_t> station_id;
    double unit_price = 0;
    std::string modifiers;
    std::string note;
    std::string status;
    std::int64_t live_quantity = 0;  // its quantity less every VOID and MOVE of it
    std::optional<std::int64_t> ticket_id;
    std::optional<std::string> started_at;
    std::optional<std::string> ready_at;
    std::optional<std::string> served_at;
};

// The ITEM row `item_id` of the bill; none when it is not an ITEM of that bill.
Result<std::optional<ItemLine>> find_item_line(db::Connection& c, std::int64_t order_id, std::int64_t item_id);

// Every ITEM row of the bill as (row id, live quantity), in row order, spent ones included.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> live_order_lines(db::Connection& c, std::int64_t order_id);

// Whether anything ordered is still on the bill.
Result<bool> has_live_lines(db::Connection& c, std::int64_t order_id);

// Moves `quantity` of the ITEM row from one bill to another, keeping its price, station
// ticket and progress; answers "{quantity} x {name}" for the audit text. BadRequest "one of
// those items isn't on this bill", or "only {} {} left on this bill to move".
Result<std::string> move_order_line(db::Connection& c, const Actor& actor, std::int64_t from_order_id,
                                    std::int64_t item_id, std::int64_t quantity, std::int64_t to_order_id,
                                    std::string_view business_day);

}  // namespace tapfold::server::api
