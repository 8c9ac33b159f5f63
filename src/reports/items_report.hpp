#pragma once
// What sold over a range of business days: by line name and category, by menu category, and
// split into food, drinks and other, each with its share of the total; and the fifteen active
// menu items that sold least. Reads only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "reports/report_range.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct ItemRow {
    std::string name;
    std::string category;
    std::string group;  // FOOD, DRINKS or OTHER
    std::int64_t quantity = 0;
    double sales = 0;
    double share = 0;  // percent of the total, one decimal
};

struct CategoryRow {
    std::string name;
    std::int64_t quantity = 0;
    double sales = 0;
    double share = 0;
};

struct SlowMover {
    std::string name;
    std::string category;
    std::int64_t quantity = 0;
    double price = 0;
};

struct ItemsReport {
    std::string from, to;
    std::vector<ItemRow> items;
    std::vector<CategoryRow> categories;
    std::vector<CategoryRow> split;
    std::vector<SlowMover> slow_movers;
    double total = 0;
};
Json to_json(const ItemRow& r);
Json to_json(const CategoryRow& r);
Json to_json(const SlowMover& r);
Json to_json(const ItemsReport& r);

// Lines of PAID bills whose own business day lies in from..to (both included), voids and moves
// netted out.
Result<ItemsReport> items_report(db::Connection& c, const ReportDays& days);

// GET /api/reports/items
Result<Json> get_reports_items(ServerState& state, const DateRange& range);

}  // namespace tapfold::server::api
