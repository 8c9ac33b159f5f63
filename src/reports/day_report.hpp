#pragma once
// The day report (one business day's summary as JSON) and the owner's night summary: a short
// text in the chat service's bold and bullet markup, with a click-to-chat link that carries it.
// Both read only.
#include <string>
#include <string_view>

#include "close/day_summary_record.hpp"
#include "db/connection.hpp"
#include "drawers/shifts.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct NightSummary {
    std::string day;
    std::string text;
    std::string phone;
    std::string link;
};
Json to_json(const NightSummary& s);

// GET /api/reports/day: the given day (trimmed, answered in its "YYYY-MM-DD" form), else
// today's business day.
Result<Json> get_reports_day(ServerState& state, const DayQuery& query);
// GET /api/day/:day/summary
Result<Json> get_day_by_day_summary(ServerState& state, const std::string& day);

// The night summary text of a checked "YYYY-MM-DD" day, lines joined by "\n".
Result<std::string> day_summary_text(db::Connection& c, std::string_view day);
// Every UTF-8 byte except ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tapfold::server::api
