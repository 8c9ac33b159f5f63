#pragma once
// The deliveries report: the goods receipts of a range of business days with their lines, what
// each supplier delivered, and the total. Reads only.
#include "core/http.hpp"
#include "error.hpp"
#include "server/state.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {

// GET /api/stock/receipts: 30 days ending today unless dates are given; every location.
Result<Json> get_stock_receipts(ServerState& state, const StockRangeQuery& query);

}  // namespace tapfold::server::api
