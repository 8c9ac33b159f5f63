#include "server/login_attempts.hpp"

#include <chrono>

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMaxFailures = 5;
constexpr std::chrono::seconds kWindow{300};

bool window_over(const LoginAttempts::Entry& e, clock::MonoTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.first_failure_at) >= kWindow;
}

}  // namespace

Result<LoginTry> reserve_login_try(LoginAttempts& limiter, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    auto [it, inserted] = limiter.by_address.try_emplace(std::string(address), LoginAttempts::Entry{0, now});
    auto& e = it->second;
    if (!inserted && window_over(e, now)) e = {0, now};
    if (e.failures >= kMaxFailures) return fail(Error::rate_limited());
    ++e.failures;
    return LoginTry{it->first, e.first_failure_at};
}

void give_back_login_try(LoginAttempts& limiter, const LoginTry& attempt) {
    std::lock_guard lock(limiter.mutex);
    auto it = limiter.by_address.find(attempt.address);
    if (it == limiter.by_address.end() || it->second.first_failure_at != attempt.window) return;
    if (it->second.failures > 0) --it->second.failures;
    if (it->second.failures == 0) limiter.by_address.erase(it);
}

void clear_login_attempts(LoginAttempts& limiter, std::string_view address) {
    std::lock_guard lock(limiter.mutex);
    limiter.by_address.erase(std::string(address));
}

}  // namespace tapfold::server
