#pragma once
// The upkeep record: the LAN server's restart notifier, the recent reply times of API
// requests and the flag that says the database is being tidied. Also the upkeep gate.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "clock.hpp"
#include "core/http.hpp"

namespace tapfold::server {

struct ServerState;

// Wakes a waiter, or keeps one notification for the next wait while nobody waits; more
// notifications before that wait add nothing.
class Notifier {
public:
    void notify_one();
    // Waits for a notification; false when `stop` was requested first.
    bool wait(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool permit_ = false;
    int waiting_ = 0;  // waiters not yet handed a notification
    int handed_ = 0;   // notifications handed to waiters that haven't woken yet
};

struct TimingSample {
    clock::MonoTime at;
    std::uint32_t ms = 0;
};

struct RequestTimings {
    std::mutex mutex;  // "timings lock"
    std::deque<TimingSample> samples;  // oldest first
};

struct Upkeep {
    Notifier restart;
    RequestTimings timings;
    std::atomic<bool> tidying{false};
    // Server runs that have started accepting on the port, counted by the supervisor.
    std::atomic<std::uint64_t> runs_started{0};
};

inline constexpr std::size_t kMaxTimingSamples = 20'000;
inline constexpr std::chrono::seconds kTimingWindow{3'600};

// Adds one reply time (saturated at 2^32-1 ms), then keeps at most the newest 20,000 samples
// and none older than an hour.
void record_timing(Upkeep& upkeep, std::chrono::nanoseconds elapsed);

struct TimingSummary {
    std::uint64_t average_ms = 0;
    std::size_t count = 0;
};
// The average reply time of the samples of the last hour; nothing when there are none.
std::optional<TimingSummary> read_timings(Upkeep& upkeep);

// While the database is tidied, "/api/" requests get 503 with retry-after 5; otherwise each
// of them is timed.
HttpResponse upkeep_middleware(ServerState& state, const HttpRequest& req, const std::function<HttpResponse()>& next);

}  // namespace tapfold::server
