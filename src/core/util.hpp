#pragma once
// Small helpers that the handlers of many subsystems share: the business day,
// closed days, named running numbers, reading a day, requiring a reason, turning a clash of
// unique names into a sentence, and writing amounts and lists. None keeps state of its own.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server::api {

// A business day is a calendar date, written "YYYY-MM-DD".
using Day = std::chrono::year_month_day;

// The venue's day cut-off: a time of day in hours and minutes (app_settings.day_cutoff).
struct CutOff {
    int hour = 0;
    int minute = 0;
    friend bool operator==(const CutOff&, const CutOff&) = default;
};

// Parses a cut-off written "%H:%M": exactly two digits of hour (00-23), a colon and two digits
// of minute (00-59), nothing before or after (the text is not trimmed). The settings API uses
// this same function, so what it accepts is exactly what the business day understands.
std::optional<CutOff> parse_cutoff(std::string_view text);

// Parses a date written "%Y-%m-%d" (four-digit year, two-digit month and day) that exists on
// the calendar; nothing before or after.
std::optional<Day> parse_date(std::string_view text);
// The "YYYY-MM-DD" text of a date.
std::string format_day(Day day);

// The calendar day after a day.
Day day_after(Day d);

// The business day the clock and the cut-off give, closed days not looked at: the night that
// has begun. Db when the settings row is missing.
Result<Day> clock_business_day(db::Connection& c);

// Today's business day: the local date, one day earlier before the cut-off, and past the last
// closed day when that is the same or later. Db when the settings row is missing.
Result<std::string> current_business_day(db::Connection& c);

// The business day of a local date and time: the date minus one day when the time of day is
// earlier than the cut-off, else the date. Closed days are not looked at.
Day business_day_of(const clock::LocalDateTime& local, CutOff cutoff);

// Whether the business day (text, compared unchanged) has been closed.
Result<bool> is_day_closed(db::Connection& c, std::string_view day);

// Hands out the next number of a named counter (1 first). Call it inside the caller's
// BEGIN IMMEDIATE transaction (db::write_tx), with the rows that carry the number; outside
// one it refuses with Internal and hands out nothing.
Result<std::int64_t> next_counter(db::Connection& c, std::string_view name);

// Reads a day from a request: trimmed, then "%Y-%m-%d"; else BadRequest
// "{what} must be a date (YYYY-MM-DD)".
Result<Day> parse_day(std::string_view text, std::string_view what);

// A reason of at least 3 bytes once Unicode white space is trimmed from both ends; the trimmed
// text, or BadRequest "give a reason".
Result<std::string> require_reason(std::string_view text);

// A UNIQUE constraint failure (extended code 2067) becomes BadRequest with the message; any
// other error is returned unchanged.
Error map_unique_violation(Error error, std::string_view message);

// Runs one write whose UNIQUE clash answers BadRequest `taken` ("there is already a table with
// that name"); the number of changed rows.
template <class... A>
Result<std::int64_t> execute_unique(db::Connection& c, std::string_view taken, std::string_view sql,
                                    const A&... args) {
    auto r = c.execute(sql, args...);
    if (!r) return fail(map_unique_violation(std::move(r.error()), taken));
    return r;
}

// NotFound when a change by id matched no row.
Result<void> require_row_changed(std::int64_t rows);

// The answer of a write that went through: `status` (201 made, 204 changed) with no body.
Result<HttpResponse> empty_answer(Result<void> done, unsigned status);

// x rounded to `places` decimals (0 to 6): round(x * 10^places) / 10^places, halves away from
// zero, never a negative zero. Stock quantities take 3 places, percentages 2.
double round_places(double x, int places);
// Money rounded to cents: round_places(x, 2).
double round_cents(double x);
// An amount as messages and audit summaries write it: the shortest decimal that reads back
// as the same number, without exponent, separators or trailing zeros (5000, 1250.5, 0).
std::string amount_text(double x);
// Money as sentences show it: the venue's currency text, then the whole amount grouped by
// thousands with ",", then ".cc" unless the cents are nil; a "-" first when negative (-Le12.05).
std::string format_money_text(std::string_view currency, double amount);
// The name reports show for a bill or row whose person is missing or gone.
inline constexpr std::string_view kNoPerson = "?";

// The texts one after another with `separator` between them ("a, b, c").
std::string joined(const std::vector<std::string>& parts, std::string_view separator = ", ");

// Whether c is one of the ASCII digits 0-9 (whatever the C library's locale says).
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 code point at the start of s; its length in bytes, or 0 when s does not
// begin with a well-formed sequence.
std::size_t decode_utf8(std::string_view s, char32_t& out);
// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Whether UTF-8 text holds any Unicode white space.
bool has_unicode_space(std::string_view text);
// The number of Unicode scalar values in UTF-8 text; a byte that starts no well-formed
// sequence counts as one.
std::size_t unicode_length(std::string_view text);
// The first `count` Unicode scalar values of UTF-8 text, counted as unicode_length does.
std::string_view unicode_prefix(std::string_view text, std::size_t count);

// The bytes of non-empty, padded, standard-alphabet base64 with nothing around it; none
// for any other text.
std::optional<std::string> decode_strict_base64(std::string_view text);
// Whether the bytes begin with a PNG, JPEG, WebP or GIF file's signature.
bool has_image_signature(std::string_view bytes);

}  // namespace tapfold::server::api
