#pragma once
// The range of business days the analysis reports cover, and the one connection each report
// runs on.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/date_range.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

// Both ends included, "YYYY-MM-DD".
struct ReportDays {
    std::string from;
    std::string to;
};

// `to` defaults to today's business day and `from` to six days before `to`; an empty value
// counts as absent. The end date is read (and refused) before the start date; at most 400 days
// may lie between them.
Result<ReportDays> report_date_range(db::Connection& c, const DateRange& range);

// Runs a range report on one pooled connection, the range first, and answers its JSON.
template <class F>
Result<Json> range_report(ServerState& state, const DateRange& range, F&& report) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto days = TRY(report_date_range(c, range));
        return to_json(TRY(report(c, days)));
    });
}

}  // namespace tapfold::server::api
