#pragma once
#include <chrono>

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

}  // namespace tapfold::test
