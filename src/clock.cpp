/*
 * Supplies wall and monotonic time through two replaceable sources, and converts between time
 * points, local fields and text. local_now goes through now, so a replaced wall clock reaches it
 * too. The parser accepts a text only if every character is used up.
 */
#include "clock.hpp"

#include <ctime>
#include <optional>
#include <string_view>

#include <spdlog/fmt/fmt.h>

#include "test_seam.hpp"

namespace tapfold::clock {
namespace {

// Read without a lock unless a test has replaced the clock.
TestSeam<WallTime> g_wall;
TestSeam<MonoTime> g_mono;

// Reads exactly `count` decimal digits. The length is checked first, so a text that is too short
// gives none instead of a read past its end; signs and spaces fail too.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<WallTime> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    // The digit checks must come first: having the seconds proves there are at least 19
    // characters, which makes the fixed positions here and at 10 readable.
    if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Second 60, a leap second, is let in; the sum below rolls it over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < s.size() && s[at] == '.') {
        std::size_t end = ++at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == at) return std::nullopt;
        long long scale = 100'000'000;
        // The first digit is worth 100,000,000 ns: ".25" adds 200,000,000 and 50,000,000. After
        // nine digits the scale reaches 0 and further digits are ignored.
        for (std::size_t i = at; i < end && scale > 0; ++i, scale /= 10) fraction += nanoseconds((s[i] - '0') * scale);
        at = end;
    }
    minutes offset{0};
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        if (!oh || !om || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        if (s[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const auto local_clock = sys_days{ymd} + hours(*h) + minutes(*mi) + seconds(*sec) + fraction;
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 is 10:00 UTC.
    return time_point_cast<WallTime::duration>(local_clock - offset);
}

WallTime now() { return g_wall.call_or([] { return std::chrono::system_clock::now(); }); }

MonoTime mono_now() { return g_mono.call_or([] { return std::chrono::steady_clock::now(); }); }

LocalDateTime to_local(WallTime t) {
    using namespace std::chrono;
    auto secs = time_point_cast<seconds>(t);
    // The cast cuts toward zero, which before 1970 is too late. A time of -0.25 s is cut to 0,
    // stepped back to -1 s, and leaves 750 ms.
    if (secs > t) secs -= seconds(1);
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(duration_cast<milliseconds>(t - secs).count())};
}

LocalDateTime local_now() { return to_local(now()); }

std::string local_stamp(WallTime t) {
    auto l = to_local(t);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", l.year, l.month, l.day, l.hour, l.minute, l.second);
}

std::string utc_stamp(WallTime t) {
    using namespace std::chrono;
    // floor rounds down on both sides of 1970, so the time of day is never negative.
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss time{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

void set_wall_clock_for_tests(std::function<WallTime()> f) { g_wall.set(std::move(f)); }

void set_mono_clock_for_tests(std::function<MonoTime()> f) { g_mono.set(std::move(f)); }

}  // namespace tapfold::clock
