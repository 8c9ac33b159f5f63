/*
 * Compares counted with expected stock over a range of business days and puts a money value on the
 * difference. count_variance runs two queries under one filter, per count and per item, then
 * builds the location groups and the totals in memory from the count rows. The dashboard runs the
 * same report over its own week and adds the names of items running low. Shortfalls are negative
 * amounts throughout, so a net value is a plain sum of short and over.
 */
#include "stock/stock_variance.hpp"

#include <algorithm>

#include "db/columns.hpp"
#include "db/pool.hpp"
#include "stock/stock_overview.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"

namespace tapfold::server::api {
namespace {

constexpr int kVarianceSpanDays = 7;
constexpr int kDashboardSpanDays = 7;

// The WHERE clause shared by both queries; the location, when given, is bound as ?3.
std::string range_filter(bool by_location) {
    // Both queries must call stock_counts "c" for this to fit. BETWEEN compares the days as text,
    // which works only while text order is date order, as with zero-padded year, month and day.
    return std::string("WHERE c.business_day BETWEEN ?1 AND ?2") + (by_location ? " AND c.location_id = ?3" : "");
}

// Binds a third value only when a location is given. The SQL must come from range_filter called
// with the same choice, or placeholders and bound values no longer match.
template <class T, class F>
Result<std::vector<T>> read_in_range(db::Connection& c, const std::string& sql, F&& read_row, const std::string& from,
                                     const std::string& to, std::optional<std::int64_t> location) {
    if (location) return db::read_all<T>(c, sql, read_row, from, to, *location);
    return db::read_all<T>(c, sql, read_row, from, to);
}

// Gives one row per count, highest id first; count_variance and stock_dashboard both rely on that
// order. The LEFT JOINs keep a count that has no lines, with 0 items, and one whose user is not
// found, with no name.
Result<std::vector<CountSummary>> read_counts(db::Connection& c, const std::string& from, const std::string& to,
                                              std::optional<std::int64_t> location) {
    // Short and over are summed apart so that they don't hide each other. A line with 10 expected
    // and 8 counted at 1.50 adds -3.00 to short; one with 4 expected and 5 counted at 2.00 adds
    // 2.00 to over; the net is -1.00.
    const auto sql =
        "SELECT c.id, c.count_no, l.name, u.name, c.counted_at, c.business_day, count(x.stock_item_id), "
        "COALESCE(SUM(CASE WHEN x.counted < x.expected THEN (x.counted - x.expected) * x.unit_cost ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN x.counted > x.expected THEN (x.counted - x.expected) * x.unit_cost ELSE 0 END), 0) "
        "FROM stock_counts c JOIN stock_locations l ON l.id = c.location_id LEFT JOIN users u ON u.id = c.counted_by "
        "LEFT JOIN stock_count_lines x ON x.count_id = c.id " +
        range_filter(location.has_value()) + " GROUP BY c.id ORDER BY c.id DESC";
    return read_in_range<CountSummary>(
        c, sql,
        [](const db::Statement& st) -> Result<CountSummary> {
            CountSummary s;
            double short_sum = 0, over_sum = 0;
            // The reads follow the column order of the SELECT, so change the two together.
            TRY(db::RowReader(st).read(s.id).read(s.count_no).read(s.location).read(s.counted_by).read(s.counted_at)
                    .read(s.business_day).read(s.items).read(short_sum).read(over_sum).finish());
            s.short_value = round_cents(short_sum);
            s.over_value = round_cents(over_sum);
            // Rounded from the raw sums, so it can be a cent away from the two rounded values:
            // -1.004 and 2.006 show as -1.00 and 2.01, but the net is 1.00.
            s.net_value = round_cents(short_sum + over_sum);
            return s;
        },
        from, to, location);
}

// Differences of one item cancel out across counts, while its value uses the cost on each line: 2
// short at 1.50 and 2 over at 1.75 give a difference of 0 and a value of 0.50. Items without a
// counted line in the range don't appear.
Result<std::vector<VarianceItem>> read_by_item(db::Connection& c, const std::string& from, const std::string& to,
                                               std::optional<std::int64_t> location) {
    // Ascending order puts the most negative value first, and the name settles ties. Sorting uses
    // the unrounded sums.
    const auto sql =
        "SELECT s.id, s.name, s.base_unit, count(*), SUM(x.counted - x.expected), "
        "SUM((x.counted - x.expected) * x.unit_cost) FROM stock_count_lines x "
        "JOIN stock_counts c ON c.id = x.count_id JOIN stock_items s ON s.id = x.stock_item_id " +
        range_filter(location.has_value()) + " GROUP BY s.id ORDER BY SUM((x.counted - x.expected) * x.unit_cost), s.name";
    return read_in_range<VarianceItem>(
        c, sql,
        [](const db::Statement& st) -> Result<VarianceItem> {
            VarianceItem i;
            TRY(db::RowReader(st).read(i.stock_item_id).read(i.name).read(i.base_unit).read(i.counts).read(i.difference)
                    .read(i.value).finish());
            i.difference = round_quantity(i.difference);
            i.value = round_cents(i.value);
            return i;
        },
        from, to, location);
}

Json to_json(const CountSummary& s) {
    Json j;
    j["id"] = s.id;
    j["countNo"] = s.count_no;
    j["location"] = s.location;
    // Has no value when the join found no user for the count.
    j["countedBy"] = or_null(s.counted_by);
    j["countedAt"] = s.counted_at;
    j["businessDay"] = s.business_day;
    j["items"] = s.items;
    j["shortValue"] = s.short_value;
    j["overValue"] = s.over_value;
    j["netValue"] = s.net_value;
    return j;
}

}  // namespace

Json to_json(const VarianceReport& r) {
    Json counts = Json::array();
    for (const auto& s : r.counts) counts.push_back(to_json(s));
    Json by_item = Json::array();
    for (const auto& i : r.by_item) {
        by_item.push_back({{"stockItemId", i.stock_item_id}, {"name", i.name}, {"baseUnit", i.base_unit},
                           {"counts", i.counts}, {"difference", i.difference}, {"value", i.value}});
    }
    Json by_location = Json::array();
    for (const auto& l : r.by_location)
        by_location.push_back({{"location", l.location}, {"counts", l.counts}, {"netValue", l.net_value}});
    Json j;
    j["from"] = r.from;
    j["to"] = r.to;
    j["counts"] = std::move(counts);
    j["byItem"] = std::move(by_item);
    j["byLocation"] = std::move(by_location);
    j["shortValue"] = r.short_value;
    j["overValue"] = r.over_value;
    j["netValue"] = r.net_value;
    return j;
}

Json to_json(const StockDashboard& d) {
    Json j;
    j["weekVariance"] = d.week_variance;
    j["weekCounts"] = d.week_counts;
    // The key is written even without a count, as null.
    j["lastCount"] = d.last_count ? to_json(*d.last_count) : Json(nullptr);
    j["lowItems"] = d.low_items;
    return j;
}

Result<VarianceReport> count_variance(db::Connection& c, const std::string& from, const std::string& to,
                                      std::optional<std::int64_t> location) {
    VarianceReport r{.from = from, .to = to};
    r.counts = TRY(read_counts(c, from, to, location));
    r.by_item = TRY(read_by_item(c, from, to, location));
    double short_sum = 0, over_sum = 0;
    for (const auto& s : r.counts) {
        short_sum += s.short_value;
        over_sum += s.over_value;
        // Groups are matched by location name and added when first met. Counts at Bar, Cellar and
        // Bar give Bar with 2 counts, then Cellar with 1.
        auto group = std::ranges::find(r.by_location, s.location, &LocationVariance::location);
        if (group == r.by_location.end()) {
            r.by_location.push_back({s.location, 1, round_cents(s.net_value)});
        } else {
            group->counts += 1;
            group->net_value = round_cents(group->net_value + s.net_value);
        }
    }
    // The totals add the rounded values of the counts, so they agree with the rows of the report.
    // The net is then taken from the two rounded totals: short -2.25 and over 0.25 give -2.00.
    r.short_value = round_cents(short_sum);
    r.over_value = round_cents(over_sum);
    r.net_value = round_cents(r.short_value + r.over_value);
    return r;
}

Result<StockDashboard> stock_dashboard(db::Connection& c) {
    const auto today = TRY(parse_day(TRY(current_business_day(c)), "the day"));
    // Both ends belong to the range, hence one day less: seven days ending on the 10th start on
    // the 4th.
    const Day start{std::chrono::sys_days{today} - std::chrono::days{kDashboardSpanDays - 1}};
    const auto week = TRY(count_variance(c, format_day(start), format_day(today), std::nullopt));
    const auto overview = TRY(load_stock_overview(c, true));
    StockDashboard d{.week_variance = week.net_value, .week_counts = static_cast<std::int64_t>(week.counts.size())};
    // The front is the newest count. Only this week's counts are looked at, so an older one is not
    // shown.
    if (!week.counts.empty()) d.last_count = week.counts.front();
    // An item without figures is left out, not taken as low.
    for (const auto& item : overview.items)
        if (item.figures && item.figures->low) d.low_items.push_back(item.name);
    return d;
}

Result<Json> get_stock_variance(ServerState& state, const StockRangeQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        // An error from the range ends the request before either query runs.
        const auto range = TRY(stock_report_range(c, query, kVarianceSpanDays));
        return to_json(TRY(count_variance(c, range.from, range.to, query.location)));
    });
}

}  // namespace tapfold::server::api
