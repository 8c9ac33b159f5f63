#pragma once
// The small rules that reservations and events share: the date window of their lists, days and
// times as staff type them, a minimum spend or package price, and trimmed free text. Only the
// date window reads the database (today's business day, when no start is given).
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/date_range.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/columns.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// First and last day of a list, both "YYYY-MM-DD" and both included.
struct DayWindow {
    std::string from;
    std::string to;
};

// `from` defaults to today's business day and `to` to `days` days after `from`. Bad dates are
// refused with "the start date must be a date (YYYY-MM-DD)" (checked first) or "the end date
// ...", a window running backwards with "the start date is after the end date".
Result<DayWindow> booking_date_range(db::Connection& c, const DateRange& range, int days);

// A day as staff type it: trimmed, then year, month and day as numbers between dashes (one or
// two digits of month and day, up to four of year) that make a calendar day. Answered as
// "YYYY-MM-DD"; else BadRequest "{what} must be a date (YYYY-MM-DD)".
Result<std::string> parse_booking_day(std::string_view text, std::string_view what);

// "" for an empty (or all-space) time; else the trimmed text, which must be hours 0-23 and
// minutes 0-59 of one or two digits each around a colon: BadRequest "the time must look like
// 21:30". The text is kept as typed (9:05 stays 9:05).
Result<std::string> parse_time_of_day(std::string_view text);

// An amount of 0 to 1,000,000,000 rounded to cents; else BadRequest "the {what} doesn't look
// right".
Result<double> check_money_amount(double amount, std::string_view what);

// Trimmed, then cut to its first `n` characters (Unicode scalar values, not bytes).
std::string truncate_chars(std::string_view text, std::size_t n);

// A booking list: the ids that `list_sql` selects between the window's first and last day
// (?1, ?2), each answered by load(db::Connection&, id) -> Result<Json>, in that order.
template <class Load>
Result<Json> booking_list(db::Connection& c, const DateRange& range, int days, std::string_view list_sql, Load&& load) {
    const auto window = TRY(booking_date_range(c, range, days));
    const auto ids = TRY(db::read_all<std::int64_t>(
        c, list_sql, [](const db::Statement& st) { return db::read_int(st, 0); }, window.from, window.to));
    Json out = Json::array();
    for (const auto id : ids) out.push_back(TRY(load(c, id)));
    return out;
}

// An SQL expression ordering a stored time of day by its value: no time first, then 9:05
// before 21:30 (compared as text 21:30 would come first).
std::string time_order_sql(std::string_view column);

}  // namespace tapfold::server::api
