#include "auth/login_attempts.hpp"

#include <chrono>

#include "server/sharing.hpp"

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMaxFailures = 5;
constexpr std::chrono::seconds kWindow{300};

bool window_over(const LoginAttempts::Entry& e, clock::MonoTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.first_failure_at) >= kWindow;
}

// The PC's own tries and the network's are two sides of an account's count.
std::string_view side_of(std::string_view address) { return pin_side(address) == PinSide::pc ? "pc" : "net"; }

// Under the limiter's mutex: the failures still in their window from the address, and at the
// account from the address's side.
std::pair<std::uint32_t, std::uint32_t> counts_locked(const LoginAttempts& limiter, std::string_view address,
                                                      std::string_view account, clock::MonoTime now) {
    const auto side = side_of(address);
    std::uint32_t from_address = 0, at_account = 0;
    for (const auto& [key, e] : limiter.failures) {
        if (window_over(e, now)) continue;
        if (key.first == address) from_address += e.failures;
        if (key.second == account && side_of(key.first) == side) at_account += e.failures;
    }
    return {from_address, at_account};
}

void drop_ended_locked(LoginAttempts& limiter, clock::MonoTime now) {
    std::erase_if(limiter.failures, [&](const auto& kv) { return window_over(kv.second, now); });
}

}  // namespace

PinSide pin_side(std::string_view address) { return is_loopback(address) ? PinSide::pc : PinSide::network; }

std::string user_account(std::int64_t user_id) { return "user " + std::to_string(user_id); }

Result<void> check_login_attempts(LoginAttempts& limiter, std::string_view address, std::string_view account,
                                  clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    const auto [from_address, at_account] = counts_locked(limiter, address, account, now);
    if (from_address >= kMaxFailures || at_account >= kMaxFailures) return fail(Error::rate_limited());
    return {};
}

void record_login_failure(LoginAttempts& limiter, std::string_view address, std::string_view account,
                          clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    drop_ended_locked(limiter, now);
    auto& e = limiter.failures.try_emplace({std::string(address), std::string(account)}, LoginAttempts::Entry{0, now})
                  .first->second;
    ++e.failures;
}

void clear_login_attempts(LoginAttempts& limiter, std::string_view address, std::string_view account) {
    std::lock_guard lock(limiter.mutex);
    limiter.failures.erase({std::string(address), std::string(account)});
}

Result<LoginCheck> begin_login_check(LoginAttempts& limiter, std::string_view address, std::string_view account) {
    // A blocked address or account is answered at once, without queueing behind the checks
    // before it.
    TRY(check_login_attempts(limiter, address, account, clock::mono_now()));
    // Always the address's turn first, then the account's: a holder of an account's turn never
    // waits for an address's, so two checks can't wait for each other.
    auto address_turn = take_check_turn(limiter.turns, "address " + std::string(address));
    if (!address_turn) return fail(Error::rate_limited());
    auto account_turn =
        take_check_turn(limiter.turns, std::string(side_of(address)) + " " + std::string(account));
    if (!account_turn) return fail(Error::rate_limited());
    TRY(check_login_attempts(limiter, address, account, clock::mono_now()));
    return LoginCheck{std::move(*address_turn), std::move(*account_turn)};
}

}  // namespace tapfold::server
