#include "clock.hpp"

#include <ctime>

#include <spdlog/fmt/fmt.h>

#include "test_seam.hpp"

namespace tapfold::clock {
namespace {

// Read without a lock unless a test has replaced the clock.
TestSeam<WallTime> g_wall;
TestSeam<MonoTime> g_mono;

}  // namespace

WallTime now() { return g_wall.call_or([] { return std::chrono::system_clock::now(); }); }

MonoTime mono_now() { return g_mono.call_or([] { return std::chrono::steady_clock::now(); }); }

LocalDateTime to_local(WallTime t) {
    using namespace std::chrono;
    auto secs = time_point_cast<seconds>(t);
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
