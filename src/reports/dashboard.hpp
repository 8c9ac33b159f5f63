#pragma once
// The "Tonight" view of the current business day: open bills and what they owe for everyone,
// the caller's own takings, and for managers the night's takings, paid bills, voids,
// discounts and the stock block. Reads only, one statement after another.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "close/day_summary_record.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"
#include "stock/stock_variance.hpp"

namespace tapfold::server::api {

// Members from `takings` on are filled for ADMIN and MANAGER only.
struct Dashboard {
    std::string business_day;
    std::int64_t open_orders = 0;
    double open_owed = 0;
    std::int64_t my_open_orders = 0;
    std::vector<TakingsLine> my_takings;
    std::optional<std::vector<TakingsLine>> takings;
    std::optional<double> takings_total;
    std::optional<std::int64_t> paid_orders;
    std::optional<TakingsLine> voids;
    std::optional<TakingsLine> discounts;
    std::optional<StockDashboard> stock;
};
Json to_json(const Dashboard& d);

struct OpenOrdersOwed {
    std::int64_t count = 0;
    double owed = 0;
};
// OPEN bills of any business day (of one opener, when given) and the sum of their balances.
Result<OpenOrdersOwed> open_orders_owed(db::Connection& c, std::optional<std::int64_t> opener);

// GET /api/dashboard
Result<Json> get_dashboard(ServerState& state, const Actor& actor);

}  // namespace tapfold::server::api
