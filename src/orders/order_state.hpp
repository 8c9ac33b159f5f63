#pragma once
// A bill's state as every order change checks and moves it: refusing a change to a bill that
// is no longer open, closing a bill once nothing is owed, and the table a bill sits at.
#include <cstdint>
#include <optional>

#include "db/connection.hpp"
#include "error.hpp"
#include "orders/bill_totals.hpp"

namespace tapfold::server::api {

// The bill's number while it is OPEN; NotFound when there is no such bill, BadRequest
// "order #{} is already closed" when it is PAID or CANCELLED. Runs before anything is written.
Result<std::int64_t> require_open_order(db::Connection& conn, std::int64_t order_id);

// Closes the bill as PAID when its balance is 0.005 or less (an overpaid bill too), then
// flags its table for cleaning unless another bill is still open there. Answers the totals as
// they were before the status changed. Runs inside the caller's transaction.
Result<BillTotals> settle_if_paid(db::Connection& conn, std::int64_t order_id);

// A bill that took money and now owes nothing closes, as after a payment: a void, a discount
// or a split may bring its balance down to what was paid. A bill with nothing paid stays open.
// Answers the totals as they are before any status change.
Result<BillTotals> settle_if_covered(db::Connection& conn, std::int64_t order_id);

// The table the bill sits at; none when it has none or there is no such bill.
Result<std::optional<std::int64_t>> order_table_id(db::Connection& conn, std::int64_t order_id);

}  // namespace tapfold::server::api
