#pragma once
// Opening, listing, reading and changing bills, and asking for the bill. Each change runs in
// one write transaction with its audit row and answers the bill's OrderDetail.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "orders/bill_totals.hpp"
#include "orders/order_input.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// The query of the list: an empty value is a value, not an absent one.
struct OrdersQuery {
    std::optional<std::string> status;  // OPEN (when absent), PAID, CANCELLED or ALL
    std::optional<std::string> day;     // "YYYY-MM-DD"; not read for OPEN
    static constexpr bool in_query = true;
    static constexpr auto fields = std::tuple{field("status", &OrdersQuery::status), field("day", &OrdersQuery::day)};
};

// One row of the list.
struct OrderSummary {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::string kind;
    std::string label;
    std::int64_t covers = 0;
    std::string status;
    std::string business_day;
    std::optional<std::string> opened_by;
    std::optional<std::int64_t> opened_by_id;
    std::string opened_at;
    std::optional<std::string> closed_at;
    std::int64_t item_count = 0;  // what is still on the bill: voids and moves count down
    std::optional<std::int64_t> table_id;
    std::optional<std::string> bill_requested_at;
    BillTotals totals;
};
Json to_json(const OrderSummary& s);

// POST /api/orders: opens a bill with the venue's rates and the next order number. A
// clientRef seen before answers the bill it opened then, and nothing is written.
Result<Json> post_orders(ServerState& state, const Actor& actor, const OrderInput& in);
// GET /api/orders: every open bill, or the bills of one business day (today's by default) with
// the given status, newest first, at most 1000.
Result<Json> get_orders(ServerState& state, const OrdersQuery& query);
// GET /api/orders/:id: the bill's OrderDetail, whatever its status.
Result<Json> get_orders_by_id(ServerState& state, std::int64_t id);
// PUT /api/orders/:id: replaces the header of an open bill. A table left empty needs
// cleaning; the table reached is clean.
Result<Json> put_orders_by_id(ServerState& state, const Actor& actor, std::int64_t id, const OrderInput& in);
// POST /api/orders/:id/bill: notes the first time the bill of an open order was asked for.
Result<Json> post_orders_by_id_bill(ServerState& state, std::int64_t id);

}  // namespace tapfold::server::api
