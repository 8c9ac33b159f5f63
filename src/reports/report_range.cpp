/*
 * Turns the optional ends of a requested range into two checked business days, filling a missing
 * end from today's business day, so that the reports can query with both ends set and in order.
 */
#include "reports/report_range.hpp"

#include <chrono>

#include "core/util.hpp"

namespace tapfold::server::api {
namespace {

constexpr int kDefaultSpanDays = 7;
constexpr int kLongestGapDays = 400;

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

Result<ReportDays> report_date_range(db::Connection& c, const DateRange& range) {
    using std::chrono::sys_days;
    // Read even when both ends are given: a failure here fails every range report.
    const auto today = TRY(parse_day(TRY(current_business_day(c)), "the day"));
    const Day to = given(range.to) ? TRY(parse_day(*range.to, "the end date")) : today;
    // Both ends count, so seven days means six back: an end on the 10th gives a start on the 4th.
    const Day from = given(range.from) ? TRY(parse_day(*range.from, "the start date"))
                                       : Day{sys_days{to} - std::chrono::days{kDefaultSpanDays - 1}};
    if (sys_days{from} > sys_days{to}) return fail(Error::bad_request("the start date is after the end date"));
    // A gap of 400 passes, which covers 401 days with both ends counted.
    if ((sys_days{to} - sys_days{from}).count() > kLongestGapDays)
        return fail(Error::bad_request("choose at most about a year at a time"));
    return ReportDays{format_day(from), format_day(to)};
}

}  // namespace tapfold::server::api
