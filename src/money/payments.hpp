#pragma once
// Taking money off an open bill: one payment into the taker's open drawer, or the bill paid
// out of the deposits of its booking. Payments are only ever added; one is taken back by
// voiding it (payment_void.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "orders/client_ref.hpp"
#include "orders/order_detail.hpp"
#include "orders/tender.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct PaymentResult {
    OrderDetail order;
    std::optional<std::int64_t> payment_id;  // none when a bill that owed nothing was closed
    std::optional<std::int64_t> receipt_no;
    double change = 0;      // leones to give back
    double change_usd = 0;  // dollars to give back
};
Json to_json(const PaymentResult& r);

// POST /api/orders/:id/payments: takes one tender (never more than the balance) into the
// caller's open drawer and settles the bill when nothing is left to pay. A bill whose lines
// come to nothing is closed by a request without an amount, and no payment is written.
Result<Json> post_orders_by_id_payments(ServerState& state, const Actor& actor, std::int64_t id, const MoneyIn& in,
                                        const ClientRefInput& ref);

// POST /api/orders/:id/use-deposit: pays the bill from its booking's and event's deposits in
// deposit order, each as far as the balance still open allows; no drawer is needed.
Result<Json> post_orders_by_id_use_deposit(ServerState& state, const Actor& actor, std::int64_t id,
                                           const ClientRefInput& ref);

}  // namespace tapfold::server::api
