#pragma once
// The margin report: what each menu item sold for in a range of business days and what the stock
// its sales drew cost, net of voids given back. Items never costed are kept out of the margin
// and reported apart. Reads only.
#include <string>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {

Result<Json> margin_report(db::Connection& c, const std::string& from, const std::string& to);

// GET /api/stock/margin: today's business day unless dates are given.
Result<Json> get_stock_margin(ServerState& state, const StockRangeQuery& query);

}  // namespace tapfold::server::api
