/*
 * Gates and times API requests and passes restart requests between threads. The middleware answers
 * 503 while the tidying flag is set; otherwise it runs the handler and records how long it took,
 * for read_timings to average. Notifier is separate from this: it wakes one waiter per call, or
 * keeps a single permit when none is waiting.
 */
#include "server/upkeep.hpp"

#include <algorithm>
#include <limits>

#include "server/state.hpp"

namespace tapfold::server {

void Notifier::notify_one() {
    {
        std::lock_guard lock(mutex_);
        // Counts a wake-up only for a waiter that has none yet. Two calls with nobody waiting
        // leave one permit, so they cause one restart, not two.
        if (waiting_ > handed_) ++handed_;
        else permit_ = true;
    }
    // Wakes all waiters, but the first to take the hand-off lowers handed_ to 0 and the others
    // sleep on.
    cv_.notify_all();
}

bool Notifier::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A stored permit is taken even when stop was already requested.
    if (permit_) {
        permit_ = false;
        return true;
    }
    ++waiting_;
    const bool woken = cv_.wait(lock, stop, [this] { return handed_ > 0; });
    --waiting_;
    if (!woken) return false;
    --handed_;
    return true;
}

void record_timing(Upkeep& upkeep, std::chrono::nanoseconds elapsed) {
    const auto now = clock::mono_now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Clamped before narrowing, so an oversized duration becomes the maximum instead of wrapping
    // round to a small number.
    const auto saturated = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::uint32_t>::max()));
    std::lock_guard lock(upkeep.timings.mutex);
    auto& samples = upkeep.timings.samples;
    samples.push_back({now, saturated});
    while (samples.size() > kMaxTimingSamples) samples.pop_front();
    while (!samples.empty() && now - samples.front().at > kTimingWindow) samples.pop_front();
}

std::optional<TimingSummary> read_timings(Upkeep& upkeep) {
    const auto now = clock::mono_now();
    std::uint64_t sum = 0;
    std::size_t count = 0;
    {
        std::lock_guard lock(upkeep.timings.mutex);
        for (const auto& s : upkeep.timings.samples) {
            // Old samples are removed only when a new one is recorded, so after a quiet spell they
            // must be skipped here.
            if (now - s.at > kTimingWindow) continue;
            sum += s.ms;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    // Whole milliseconds, rounded down: 10 and 15 average to 12.
    return TimingSummary{sum / count, count};
}

HttpResponse upkeep_middleware(ServerState& state, const HttpRequest& req, const std::function<HttpResponse()>& next) {
    const bool api = req.path.starts_with("/api/");
    if (!api) return next();
    // Refused requests return before the clock starts, so they don't lower the average.
    if (state.upkeep->tidying.load()) {
        auto res = json_response(503, Json{{"error", "Tapfold is tidying its database. Try again in a minute."}});
        res.set_header("retry-after", "5");
        return res;
    }
    const auto started = clock::mono_now();
    auto res = next();
    record_timing(*state.upkeep, clock::mono_now() - started);
    return res;
}

}  // namespace tapfold::server
