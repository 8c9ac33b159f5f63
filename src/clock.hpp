#pragma once
// Time seam: everything that reads the wall clock or the monotonic clock goes through here,
// so tests can move time without sleeping.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tapfold::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// A local calendar date and time of day (the PC's time zone).
struct LocalDateTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int millisecond = 0;
};

WallTime now();
MonoTime mono_now();
LocalDateTime local_now();
LocalDateTime to_local(WallTime t);

// Local time in the pattern "%Y%m%dT%H%M%S" (backup file names).
std::string local_stamp(WallTime t);
// UTC time as the database stores it: "%Y-%m-%dT%H:%M:%S.mmmZ", so texts compare in time order.
std::string utc_stamp(WallTime t);

// A stored RFC 3339 time: date, "T" (or "t" or a space), time with optional fractions, then
// "Z" or an offset "+HH:MM" / "-HH:MM"; none when the text is not one.
std::optional<WallTime> parse_rfc3339(std::string_view text);

// Test seams: replace the clocks; an empty function restores the real one.
void set_wall_clock_for_tests(std::function<WallTime()> f);
void set_mono_clock_for_tests(std::function<MonoTime()> f);

}  // namespace tapfold::clock
