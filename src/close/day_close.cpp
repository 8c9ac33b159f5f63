#include "close/day_close.hpp"

#include <nlohmann/json.hpp>

#include "clock.hpp"
#include "close/day_status.hpp"
#include "close/day_summary.hpp"
#include "core/audit.hpp"
#include "core/json_null.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

// The stored report keeps its keys in byte order at every level: a plain nlohmann::json.
using SortedJson = nlohmann::json;

// Whether the day may be closed as far as time goes. No day after the current one. A day after
// the clock's business day only when something was done on it: after a clock that ran ahead
// closed a night early, the current day lies after the clock's and holds the sales since, while
// a repeated close (a double tap, after the last one moved the current day on) finds it empty.
Result<bool> day_has_come(db::Connection& c, const std::string& day, const std::string& current) {
    if (day > current) return false;
    if (day <= format_day(TRY(clock_business_day(c)))) return true;
    return day_has_begun(c, day);
}

// The refusals of a close, in order: a day still to come, a closed day, open drawers, open bills.
Result<DayStatus> check_closable(db::Connection& c, const std::string& day, const std::string& current) {
    if (!TRY(day_has_come(c, day, current))) return fail(Error::bad_request("that day hasn't happened yet"));
    if (TRY(is_day_closed(c, day))) return fail(Error::bad_request(day + " is already closed"));
    auto status = TRY(day_status(c, day));
    if (!status.open_shifts.empty()) {
        std::vector<std::string> names;
        for (const auto& s : status.open_shifts) names.push_back(s.user_name);
        return fail(Error::bad_request("cash up every drawer first: " + joined(names)));
    }
    if (!status.open_bills.empty()) {
        std::vector<std::string> labels;
        for (const auto& b : status.open_bills) labels.push_back("#" + std::to_string(b.order_no));
        return fail(Error::bad_request("settle or cancel the open bills first: " + joined(labels)));
    }
    return status;
}

std::string close_summary(const std::string& day, std::int64_t z_no, std::int64_t carried) {
    auto text = "Closed " + day + " — Z-report " + std::to_string(z_no);
    if (carried > 0) text += ", " + std::to_string(carried) + " tab(s) carried on";
    return text;
}

Result<Json> parse_report(const std::string& text) {
    auto report = Json::parse(text, nullptr, false);
    if (report.is_discarded()) return fail(Error::internal("a stored Z report is not JSON"));
    return report;
}

}  // namespace

Result<Json> post_day_close(ServerState& state, const Actor& actor, const CloseDayInput& in) {
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto current = TRY(current_business_day(c));
        const auto day = in.day ? format_day(TRY(parse_day(*in.day, "the day"))) : current;
        const auto status = TRY(check_closable(c, day, current));

        const auto next_day = format_day(day_after(*parse_date(day)));
        const auto carried = TRY(c.execute(
            "UPDATE orders SET business_day = ?1 WHERE status = 'OPEN' AND kind = 'TAB' AND business_day <= ?2",
            next_day, day));
        const auto z_no = TRY(next_counter(c, "z"));
        const auto summary = TRY(day_summary(c, day));

        auto tree = SortedJson::parse(to_json(summary).dump(), nullptr, false);
        if (!tree.is_object()) return fail(Error::internal("the day summary did not turn into JSON"));
        const auto closed_at = clock::utc_stamp(clock::now());
        tree["closed"] = SortedJson{{"zNo", z_no}, {"closedAt", closed_at}, {"closedBy", actor.name}};
        tree["carriedTabs"] = SortedJson::parse(json_list(status.open_tabs).dump());
        const auto text = tree.dump();

        TRY(c.execute("INSERT INTO day_closes (business_day, z_no, closed_at, closed_by, report) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      day, z_no, closed_at, actor.id, text));
        TRY(write_audit(c, actor, "shifts", "day.close", close_summary(day, z_no, carried)));
        return parse_report(text);
    });
}

Result<Json> get_day_by_day_z(ServerState& state, const std::string& day_text) {
    const auto day = format_day(TRY(parse_day(day_text, "the day")));
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        const auto text = TRY(db::read_first_text(c, "SELECT report FROM day_closes WHERE business_day = ?1", day));
        if (!text) return fail(Error::not_found());
        return parse_report(*text);
    });
}

}  // namespace tapfold::server::api
