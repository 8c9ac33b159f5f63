#pragma once
// What the counts of a range of business days found short and over, per count, per item and per
// location, valued at the unit costs stored on the count lines; and the stock block of the
// dashboard. Reads only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"
#include "stock/stock_ledger.hpp"

namespace tapfold::server::api {

struct CountSummary {
    std::int64_t id = 0;
    std::int64_t count_no = 0;
    std::string location;
    std::optional<std::string> counted_by;
    std::string counted_at;
    std::string business_day;
    std::int64_t items = 0;
    double short_value = 0;
    double over_value = 0;
    double net_value = 0;
};

struct VarianceItem {
    std::int64_t stock_item_id = 0;
    std::string name;
    std::string base_unit;
    std::int64_t counts = 0;
    double difference = 0;
    double value = 0;
};

struct LocationVariance {
    std::string location;
    std::int64_t counts = 0;
    double net_value = 0;
};

struct VarianceReport {
    std::string from;
    std::string to;
    std::vector<CountSummary> counts;  // newest first
    std::vector<VarianceItem> by_item;  // largest shortfall in money first
    std::vector<LocationVariance> by_location;  // in the order of each location's newest count
    double short_value = 0;
    double over_value = 0;
    double net_value = 0;
};

struct StockDashboard {
    double week_variance = 0;
    std::int64_t week_counts = 0;
    std::optional<CountSummary> last_count;
    std::vector<std::string> low_items;
};

Json to_json(const VarianceReport& r);
Json to_json(const StockDashboard& d);

// The counts whose business day lies in from..to (text, both ends included), optionally of one
// location. Validates nothing: an unknown location gives an empty report.
Result<VarianceReport> count_variance(db::Connection& c, const std::string& from, const std::string& to,
                                      std::optional<std::int64_t> location);

// The last seven business days of counts and the items running low.
Result<StockDashboard> stock_dashboard(db::Connection& c);

// GET /api/stock/variance: a week ending today unless dates are given.
Result<Json> get_stock_variance(ServerState& state, const StockRangeQuery& query);

}  // namespace tapfold::server::api
