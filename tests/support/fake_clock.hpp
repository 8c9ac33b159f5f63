#pragma once
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "clock.hpp"

namespace tapfold::test {

// Replaces the monotonic clock with one the test moves by hand, while it lives.
struct FakeMonoClock {
    clock::MonoTime now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
    FakeMonoClock() {
        clock::set_mono_clock_for_tests([this] { return now; });
    }
    ~FakeMonoClock() { clock::set_mono_clock_for_tests({}); }
    FakeMonoClock(const FakeMonoClock&) = delete;
    FakeMonoClock& operator=(const FakeMonoClock&) = delete;
};

// Stops the wall clock at one UTC time, with the PC's time zone set to UTC, while it lives.
struct FakeWallClock {
    explicit FakeWallClock(clock::WallTime at) {
        setenv("TZ", "UTC", 1);
        tzset();
        clock::set_wall_clock_for_tests([at] { return at; });
    }
    ~FakeWallClock() { clock::set_wall_clock_for_tests({}); }
    FakeWallClock(const FakeWallClock&) = delete;
    FakeWallClock& operator=(const FakeWallClock&) = delete;
};

}  // namespace tapfold::test
