/*
 * Checks and normalises what staff type for bookings. The day and time parsers peel a string view
 * from the front, digits then separator, and accept the text only when nothing is left over. List
 * windows and single days share one reader, so both accept the same spellings and come out in the
 * form format_day gives.
 */
#include "bookings/booking_checks.hpp"

#include <cmath>
#include <cstdint>

#include "core/util.hpp"

namespace tapfold::server::api {
namespace {

constexpr double kLargestBookingAmount = 1'000'000'000;
constexpr int kLastYear = 9999;  // days are written with four digits of year

// Reads 1 to `most` decimal digits from the front of `s`; none when there are none or more.
std::optional<int> leading_number(std::string_view& s, std::size_t most) {
    // The whole run of digits is counted before it is judged, so "123" with a limit of 2 is
    // refused instead of being read as 12 with a 3 left behind. A refusal leaves `s` untouched.
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > most) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return value;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

std::optional<Day> read_day(std::string_view s) {
    const auto y = leading_number(s, 4);
    if (!y || !take(s, '-')) return std::nullopt;
    const auto m = leading_number(s, 2);
    if (!m || !take(s, '-')) return std::nullopt;
    const auto d = leading_number(s, 2);
    if (!d || !s.empty()) return std::nullopt;
    const Day day{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                  std::chrono::day{static_cast<unsigned>(*d)}};
    // Digits alone don't make a date: 2023-2-29 is refused here, while 2024-2-29 passes.
    if (!day.ok()) return std::nullopt;
    return day;
}

Result<Day> booking_day(std::string_view text, std::string_view what) {
    if (auto d = read_day(trim_unicode(text))) return *d;
    return fail(Error::bad_request(std::string(what) + " must be a date (YYYY-MM-DD)"));
}

}  // namespace

Result<DayWindow> booking_date_range(db::Connection& c, const DateRange& range, int days) {
    Day from;
    if (range.from) {
        from = TRY(booking_day(*range.from, "the start date"));
    } else {
        const auto today = TRY(current_business_day(c));
        auto parsed = parse_date(today);
        if (!parsed) return fail(Error::internal("the business day " + today + " is not a date"));
        from = *parsed;
    }
    Day to;
    if (range.to) {
        to = TRY(booking_day(*range.to, "the end date"));
    } else {
        // Adding through sys_days carries over month ends and leap days: 2024-02-28 plus 2 days is
        // 2024-03-01.
        to = Day{std::chrono::sys_days{from} + std::chrono::days{days}};
        if (static_cast<int>(to.year()) > kLastYear) return fail(Error::bad_request("the start date is too far ahead"));
    }
    if (to < from) return fail(Error::bad_request("the start date is after the end date"));
    return DayWindow{format_day(from), format_day(to)};
}

Result<std::string> parse_booking_day(std::string_view text, std::string_view what) {
    return format_day(TRY(booking_day(text, what)));
}

Result<std::string> parse_time_of_day(std::string_view text) {
    const auto t = trim_unicode(text);
    if (t.empty()) return std::string{};
    auto rest = t;
    const auto h = leading_number(rest, 2);
    const bool colon = h && take(rest, ':');
    // Each part is read only if the one before it succeeded, so a set `m` means `h` is set too;
    // the next line relies on that when it reads *h after testing !m.
    const auto m = colon ? leading_number(rest, 2) : std::nullopt;
    if (!m || !rest.empty() || *h > 23 || *m > 59) return fail(Error::bad_request("the time must look like 21:30"));
    return std::string(t);
}

Result<double> check_money_amount(double amount, std::string_view what) {
    // NaN compares false with everything and would slip past both range tests, hence the finite
    // test.
    if (!std::isfinite(amount) || amount < 0 || amount > kLargestBookingAmount)
        return fail(Error::bad_request("the " + std::string(what) + " doesn't look right"));
    return round_cents(amount);
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    return std::string(unicode_prefix(trim_unicode(text), n));
}

std::string time_order_sql(std::string_view column) {
    // Stored times are "" or hours, a colon and minutes (parse_time_of_day): the hours are the
    // number the text starts with, the minutes the number after the colon.
    const std::string c(column);
    // 9:05 becomes 9 * 60 + 5 = 545 and 21:30 becomes 1290. The column text is pasted into the
    // SQL, so it must be a name from code, not typed input.
    return "CASE WHEN " + c + " = '' THEN -1 ELSE CAST(" + c + " AS INTEGER) * 60 + CAST(substr(" + c +
           ", instr(" + c + ", ':') + 1) AS INTEGER) END";
}

}  // namespace tapfold::server::api
