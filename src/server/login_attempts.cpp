/*
 * Counts wrong PINs per address in one mutex-guarded map and refuses an address that has too many.
 * A caller starts with begin_login_check, keeps the returned turn while the PIN is checked, then
 * calls record_login_failure or clear_login_attempts.
 */
#include "server/login_attempts.hpp"

#include <chrono>

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMaxFailures = 5;
constexpr std::chrono::seconds kWindow{300};

bool window_over(const LoginAttempts::Entry& e, clock::MonoTime now) {
    // The cast drops fractions: 299.9 s counts as 299 and is still inside the window, 300 s is
    // over.
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.first_failure_at) >= kWindow;
}

}  // namespace

Result<void> check_login_attempts(LoginAttempts& limiter, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    auto it = limiter.by_address.find(std::string(address));
    if (it != limiter.by_address.end() && it->second.failures >= kMaxFailures && !window_over(it->second, now))
        return fail(Error::rate_limited());
    return {};
}

void record_login_failure(LoginAttempts& limiter, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    auto& e = limiter.by_address.try_emplace(std::string(address), LoginAttempts::Entry{0, now}).first->second;
    // Later failures don't extend the window; one that comes 310 s after the first starts a new
    // window, counted as 1.
    if (window_over(e, now)) e = {0, now};
    ++e.failures;
}

void clear_login_attempts(LoginAttempts& limiter, std::string_view address) {
    std::lock_guard lock(limiter.mutex);
    limiter.by_address.erase(std::string(address));
}

Result<CheckTurn> begin_login_check(LoginAttempts& limiter, std::string_view address) {
    // A blocked address is answered at once, without queueing behind the checks before it.
    TRY(check_login_attempts(limiter, address, clock::mono_now()));
    auto turn = take_check_turn(limiter.turns, address);
    if (!turn) return fail(Error::rate_limited());
    // A check ahead in the queue may have recorded the fifth failure during the wait.
    TRY(check_login_attempts(limiter, address, clock::mono_now()));
    return std::move(*turn);
}

}  // namespace tapfold::server
