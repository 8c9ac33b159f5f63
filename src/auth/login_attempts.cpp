#include "auth/login_attempts.hpp"

#include <algorithm>
#include <chrono>

#include <spdlog/fmt/fmt.h>

#include "db/key.hpp"
#include "server/sharing.hpp"

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMaxFailures = 5;
constexpr std::chrono::seconds kWindow{300};
// As long as the device cookie lasts.
constexpr std::chrono::seconds kDeviceKept{31'536'000};
// Far more (device, account) pairs than a venue's staff make in a year.
constexpr std::size_t kMaxKnownDevices = 20'000;

// Where failures go once their account's PIN was reset: no account has this name.
constexpr std::string_view kNoAccount = "";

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

// Under the limiter's mutex: whether a right PIN for the account was typed on the device.
bool known_device_locked(const LoginAttempts& limiter, const PinSource& from, std::string_view account,
                         clock::MonoTime now) {
    if (from.device.empty() || pin_side(from.address) == PinSide::pc) return false;
    const auto it = limiter.known_devices.find({std::string(from.device), std::string(account)});
    return it != limiter.known_devices.end() && now - it->second < kDeviceKept;
}

void drop_ended_locked(LoginAttempts& limiter, clock::MonoTime now) {
    std::erase_if(limiter.failures, [&](const auto& kv) { return window_over(kv.second, now); });
}

void remember_device_locked(LoginAttempts& limiter, const PinSource& from, std::string_view account, clock::MonoTime now) {
    if (from.device.empty() || pin_side(from.address) == PinSide::pc) return;
    limiter.known_devices.insert_or_assign({std::string(from.device), std::string(account)}, now);
    if (limiter.known_devices.size() <= kMaxKnownDevices) return;
    std::erase_if(limiter.known_devices, [&](const auto& kv) { return now - kv.second >= kDeviceKept; });
    while (limiter.known_devices.size() > kMaxKnownDevices)
        limiter.known_devices.erase(std::ranges::min_element(
            limiter.known_devices, [](const auto& a, const auto& b) { return a.second < b.second; }));
}

}  // namespace

PinSide pin_side(std::string_view address) { return is_loopback(address) ? PinSide::pc : PinSide::network; }

std::string user_account(std::int64_t user_id) { return "user " + std::to_string(user_id); }

std::string new_device_id() { return db::new_key_text(); }

bool is_device_id(std::string_view value) {
    return value.size() == 64 &&
           std::ranges::all_of(value, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string device_cookie(std::string_view device_id) {
    return fmt::format("{}={}; HttpOnly; SameSite=Lax; Path=/; Max-Age={}", kDeviceCookie, device_id,
                       kDeviceKept.count());
}

PinSource pin_source(const HttpRequest& req) {
    const auto device = req.cookie(kDeviceCookie);
    if (device && is_device_id(*device)) return {req.peer_ip, *device};
    return {req.peer_ip, {}};
}

Result<void> check_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account,
                                  clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    const auto [from_address, at_account] = counts_locked(limiter, from.address, account, now);
    if (from_address >= kMaxFailures) return fail(Error::rate_limited());
    if (at_account >= kMaxFailures && !known_device_locked(limiter, from, account, now))
        return fail(Error::rate_limited());
    return {};
}

void record_login_failure(LoginAttempts& limiter, const PinSource& from, std::string_view account, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    drop_ended_locked(limiter, now);
    auto& e = limiter.failures
                  .try_emplace({std::string(from.address), std::string(account)}, LoginAttempts::Entry{0, now})
                  .first->second;
    ++e.failures;
}

void clear_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    limiter.failures.erase({std::string(from.address), std::string(account)});
    remember_device_locked(limiter, from, account, now);
}

void forget_account_failures(LoginAttempts& limiter, std::string_view account) {
    std::lock_guard lock(limiter.mutex);
    // Each address keeps its own count: the failures move to no account, where they still
    // block their address but no account.
    for (auto it = limiter.failures.begin(); it != limiter.failures.end();) {
        if (it->first.second != account) {
            ++it;
            continue;
        }
        const auto moved = it->second;
        const std::string address = it->first.first;
        it = limiter.failures.erase(it);
        auto [kept, added] = limiter.failures.try_emplace({address, std::string(kNoAccount)}, moved);
        if (!added) {
            kept->second.failures += moved.failures;
            kept->second.first_failure_at = std::min(kept->second.first_failure_at, moved.first_failure_at);
        }
    }
}

Result<LoginCheck> begin_login_check(LoginAttempts& limiter, const PinSource& from, std::string_view account) {
    // A blocked address or account is answered at once, without queueing behind the checks
    // before it.
    TRY(check_login_attempts(limiter, from, account, clock::mono_now()));
    // Always the address's turn first, then the account's: a holder of an account's turn never
    // waits for an address's, so two checks can't wait for each other.
    auto address_turn = take_check_turn(limiter.turns, "address " + std::string(from.address));
    if (!address_turn) return fail(Error::rate_limited());
    auto account_turn =
        take_check_turn(limiter.turns, std::string(side_of(from.address)) + " " + std::string(account));
    if (!account_turn) return fail(Error::rate_limited());
    TRY(check_login_attempts(limiter, from, account, clock::mono_now()));
    return LoginCheck{std::move(*address_turn), std::move(*account_turn)};
}

}  // namespace tapfold::server
