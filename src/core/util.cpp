/*
 * Turns raw values into the forms handlers agree on: a clock reading into a business day, a double
 * into money text, request text into trimmed and checked values. The current day flows from the
 * settings row through parse_cutoff and business_day_of, then moves past the newest row of
 * day_closes. Trimming, counting and cutting text step through decode_utf8, whose 0 for
 * undecodable bytes lets a caller stop or skip one byte. Database failures travel back in the
 * Result, and next_counter needs a transaction opened by its caller.
 */
#include "core/util.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>

#include <sodium.h>
#include <sqlcipher/sqlite3.h>
#include <spdlog/fmt/fmt.h>

namespace tapfold::server::api {
namespace {

// Checks neither length nor digits, so callers must do both first; at 3 in "09:30" it gives 3 * 10
// + 0 = 30.
int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Unicode's White_Space property (what Rust's char::is_whitespace and str::trim use).
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// The lead byte's high bits give the length and its low bits the top of the code point; each
// continuation byte adds six more. E2 82 AC gives 2, then 0x82, then 0x20AC, with length 3. On a 0
// return `out` is left untouched, so callers must test the length before reading it.
std::size_t decode_utf8(std::string_view s, char32_t& out) {
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as undecodable; this also keeps the loop
    // below inside the view.
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return len;
}

namespace {

// year_month_day has no arithmetic on days, so the step goes through sys_days, which carries over
// month and year ends: the day before 1 March is the last of February, leap years included.
Day day_before(Day d) { return Day{std::chrono::sys_days{d} - std::chrono::days{1}}; }

}  // namespace

Day day_after(Day d) { return Day{std::chrono::sys_days{d} + std::chrono::days{1}}; }

std::optional<CutOff> parse_cutoff(std::string_view text) {
    // The size is tested first, so the fixed positions read below exist. "9:30" fails here because
    // it has only four characters.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (std::size_t i : {0, 1, 3, 4})
        if (!is_ascii_digit(text[i])) return std::nullopt;
    CutOff c{two_digits(text, 0), two_digits(text, 3)};
    if (c.hour > 23 || c.minute > 59) return std::nullopt;
    return c;
}

std::optional<Day> parse_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_ascii_digit(text[i])) return std::nullopt;
    // The year is read as two pairs: "2024" gives 20 * 100 + 24.
    int year = two_digits(text, 0) * 100 + two_digits(text, 2);
    Day d{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(two_digits(text, 5))},
          std::chrono::day{static_cast<unsigned>(two_digits(text, 8))}};
    // Digits alone may still name no real day; ok() turns down month 13, day 00 and 30 February.
    if (!d.ok()) return std::nullopt;
    return d;
}

// Zero padding gives years 0 to 9999 a fixed width, so comparing two such texts as strings orders
// them as dates.
std::string format_day(Day day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    return buf;
}

// Both times are compared as minutes since midnight. With a cut-off of 04:00 (240), 02:30 (150)
// belongs to the day before, while 04:00 itself already belongs to the new date. A midnight
// cut-off is 0, so no time falls before it.
Day business_day_of(const clock::LocalDateTime& local, CutOff cutoff) {
    Day date{std::chrono::year{local.year}, std::chrono::month{static_cast<unsigned>(local.month)},
             std::chrono::day{static_cast<unsigned>(local.day)}};
    // The cut-off has no seconds, so a time is earlier exactly when its hour and minute are.
    bool before_cutoff = local.hour * 60 + local.minute < cutoff.hour * 60 + cutoff.minute;
    return before_cutoff ? day_before(date) : date;
}

Result<Day> clock_business_day(db::Connection& c) {
    // Declared outside the block so the text outlives the statement it is read from.
    std::string cutoff_text;
    {
        auto st = c.prepare_cached("SELECT day_cutoff FROM app_settings WHERE id = 'singleton'");
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(db::Connection::no_row_error());
        cutoff_text = st->text(0);
    }
    // A cut-off that does not parse counts as midnight: the calendar date.
    return business_day_of(clock::local_now(), parse_cutoff(cutoff_text).value_or(CutOff{}));
}

Result<std::string> current_business_day(db::Connection& c) {
    Day day = TRY(clock_business_day(c));
    {
        // MAX over an empty table still returns one row, holding NULL, hence the optional read
        // below. Taking the maximum of texts finds the latest day only because the year comes
        // first at fixed width.
        auto st = c.prepare_cached("SELECT MAX(business_day) FROM day_closes");
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) {
            if (auto last_text = st->opt_text(0)) {
                // The day only ever moves forward: if the clock gives the 9th and the last closed
                // day is the 9th, the answer is the 10th; if the 11th is closed, it is the 12th. A
                // stored text that does not parse leaves the clock's day in place.
                if (auto last = parse_date(*last_text); last && *last >= day) day = day_after(*last);
            }
        }
    }
    return format_day(day);
}

Result<bool> is_day_closed(db::Connection& c, std::string_view day) {
    auto st = c.prepare_cached("SELECT count(*) FROM day_closes WHERE business_day = ?1");
    if (!st) return fail(st.error());
    st->bind(1, day);
    auto row = st->step();
    if (!row) return fail(row.error());
    // count(*) yields a row even when nothing matches, so a missing row is an error and not a
    // "no".
    if (!*row) return fail(db::Connection::no_row_error());
    return st->int64(0) > 0;
}

Result<std::int64_t> next_counter(db::Connection& c, std::string_view name) {
    // The read and the write below are two statements: outside a transaction two callers
    // could both read the same last number and hand out its successor twice.
    if (!c.in_transaction())
        return fail(Error::internal(fmt::format("the {} counter was asked for outside a write transaction", name)));
    // Stays 1 when the counter has no row yet; a stored 41 makes it 42.
    std::int64_t next = 1;
    {
        auto st = c.prepare_cached("SELECT value FROM counters WHERE name = ?1");
        if (!st) return fail(st.error());
        st->bind(1, name);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) next = st->int64(0) + 1;
    }
    // The upsert creates the row on first use and overwrites it later. It belongs to the caller's
    // transaction, so a rollback also takes the number back and the next caller receives it again.
    auto r = c.execute(
        "INSERT INTO counters (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value",
        name, next);
    if (!r) return fail(r.error());
    return next;
}

Result<Day> parse_day(std::string_view text, std::string_view what) {
    if (auto d = parse_date(trim_unicode(text))) return *d;
    return fail(Error::bad_request(std::string(what) + " must be a date (YYYY-MM-DD)"));
}

Result<std::string> require_reason(std::string_view text) {
    auto trimmed = trim_unicode(text);
    // size() counts bytes, not characters. The result is copied because `trimmed` only points into
    // the caller's text.
    if (trimmed.size() < 3) return fail(Error::bad_request("give a reason"));
    return std::string(trimmed);
}

Error map_unique_violation(Error error, std::string_view message) {
    // The extended code separates a UNIQUE clash from other constraint failures, such as NOT NULL
    // or a foreign key, which keep their own error.
    if (error.kind == Error::Kind::Db && error.db.extended_code == SQLITE_CONSTRAINT_UNIQUE)
        return Error::bad_request(std::string(message));
    return error;
}

Result<void> require_row_changed(std::int64_t rows) {
    if (rows == 0) return fail(Error::not_found());
    return {};
}

Result<HttpResponse> empty_answer(Result<void> done, unsigned status) {
    if (!done) return fail(std::move(done.error()));
    return empty_response(status);
}

// Scales up, rounds to a whole number and scales back: 1.25 at one place becomes 12.5, then 13,
// then 1.3.
double round_places(double x, int places) {
    // Exact powers of ten: the scale itself adds no rounding error.
    static constexpr double kScale[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};
    // The clamp keeps the index inside the table, so a negative `places` acts as 0 and anything
    // above 6 as 6.
    const double scale = kScale[std::clamp(places, 0, 6)];
    // From 2^52 up a double is a whole number: nothing to round, and scaling it could overflow.
    if (std::abs(x) >= 0x1p52) return x + 0.0;
    // Adding 0.0 turns -0.0 into 0.0, so a tiny negative amount never shows as "-0.0".
    return std::round(x * scale) / scale + 0.0;
}

double round_cents(double x) { return round_places(x, 2); }

std::string amount_text(double x) {
    // Negative zero also compares equal to 0, so it is written "0" and not "-0".
    if (x == 0) return "0";
    char buf[512];  // fixed notation of the largest double needs 309 digits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (ec != std::errc{}) return std::to_string(x);
    // to_chars writes no terminating NUL, so the string is built from the range up to `end`.
    return std::string(buf, end);
}

namespace {

// A whole number of a double, saturating at the 64-bit bounds; NaN is 0.
std::int64_t saturating_int(double x) {
    if (std::isnan(x)) return 0;
    // The limit lies a little under 2^63 (about 9.22e18), because casting a double outside the
    // integer's range is undefined behaviour.
    if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// A comma goes in wherever the digits still to come are a multiple of three: 1234567 has six left
// after the 1 and three after the 4, giving 1,234,567. Expects a non-negative number, since a
// minus sign would be counted as a digit.
std::string grouped_digits(std::int64_t whole) {
    const auto digits = std::to_string(whole);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string format_money_text(std::string_view currency, double amount) {
    // Rounding comes before the split so that cents carry into the whole part: 1.999 becomes 2 and
    // prints without cents. The sign is also taken from the rounded value, so -0.001 shows no
    // minus.
    const double x = round_cents(amount);
    const double size = std::fabs(x);
    const auto whole = saturating_int(std::trunc(size));
    // The fraction left by the subtraction is inexact, so it is rounded, not truncated: 12.05
    // leaves roughly 5 hundredths, which must not drop to 4.
    const auto cents = saturating_int(std::round((size - static_cast<double>(whole)) * 100));
    std::string out = x < 0 ? "-" : "";
    out += currency;
    out += grouped_digits(whole);
    if (cents >= 1) out += fmt::format(".{:02}", cents);
    return out;
}

// The result is a view into the argument and is valid only as long as that text is.
std::string_view trim_unicode(std::string_view text) {
    while (!text.empty()) {
        char32_t cp;
        auto len = decode_utf8(text, cp);
        // The length is tested first because `cp` has no value when decoding fails. Malformed
        // bytes end the trim and stay in the text.
        if (len == 0 || !is_unicode_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Step back to the first byte of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        auto len = decode_utf8(text.substr(start), cp);
        // The sequence must reach exactly to the end. After C2 A0 (a no-break space) the step back
        // lands on C2 and both bytes go; a stray continuation byte does not match and stops the
        // trim.
        if (len != text.size() - start || !is_unicode_space(cp)) break;
        text.remove_suffix(len);
    }
    return text;
}

bool has_unicode_space(std::string_view text) {
    while (!text.empty()) {
        char32_t cp = 0;
        auto len = decode_utf8(text, cp);
        if (len != 0 && is_unicode_space(cp)) return true;
        // Stepping over one bad byte keeps the loop moving and still finds white space behind it.
        text.remove_prefix(len == 0 ? 1 : len);
    }
    return false;
}

std::size_t unicode_length(std::string_view text) {
    std::size_t n = 0;
    for (; !text.empty(); ++n) {
        char32_t cp = 0;
        auto len = decode_utf8(text, cp);
        text.remove_prefix(len == 0 ? 1 : len);
    }
    return n;
}

// Cuts only between decoded sequences, so no character is split: a count of 2 on "aéb" keeps three
// bytes. A count beyond the text returns all of it.
std::string_view unicode_prefix(std::string_view text, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t n = 0; n < count && bytes < text.size(); ++n) {
        char32_t cp = 0;
        auto len = decode_utf8(text.substr(bytes), cp);
        bytes += len == 0 ? 1 : len;
    }
    return text.substr(0, bytes);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::optional<std::string> decode_strict_base64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // sodium_init may be called repeatedly; it returns 1 when already initialised, so only a
    // negative result is a failure.
    if (sodium_init() < 0) std::abort();
    // Four characters decode to at most three bytes; the extra 3 cover an incomplete last group.
    // The resize below cuts the buffer to the decoded length.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // Without an end pointer the whole text must decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

bool has_image_signature(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return true;
    if (bytes.starts_with("\xff\xd8\xff"sv)) return true;
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return true;
    // RIFF is a container shared with other formats, so the type at offset 8, after the four size
    // bytes, has to match too. The length test comes first because substr throws when its start
    // lies past the end.
    return bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv;
}

}  // namespace tapfold::server::api
