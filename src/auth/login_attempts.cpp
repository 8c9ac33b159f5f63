#include "auth/login_attempts.hpp"

#include <algorithm>
#include <chrono>

#include <spdlog/fmt/fmt.h>

#include "auth/auth.hpp"
#include "db/key.hpp"
#include "server/sharing.hpp"

namespace tapfold::server {
namespace {

constexpr std::uint32_t kMaxFailures = 5;
constexpr std::chrono::seconds kWindow{300};

// Where failures go once their account's PIN was reset: no account has this name.
constexpr std::string_view kNoAccount = "";

bool window_over(const LoginAttempts::Entry& e, clock::MonoTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.first_failure_at) >= kWindow;
}

// The PC's own tries and the network's are two sides of an account's count.
std::string_view side_of(std::string_view address) { return pin_side(address) == PinSide::pc ? "pc" : "net"; }

// Whether a failure counts against the account (at sign-in) or the session (inside one) that
// `from` tries at.
bool same_target(const LoginAttempts::Key& key, const PinSource& from, std::string_view account) {
    if (!from.session.empty()) return key.session == from.session;
    return key.session.empty() && key.account == account && side_of(key.address) == side_of(from.address);
}

// Sign-in tries at the account from the device `from` names, on its side.
bool same_device(const LoginAttempts::Key& key, const PinSource& from, std::string_view account) {
    return from.session.empty() && !from.device.empty() && key.session.empty() && key.device == from.device &&
           key.account == account && side_of(key.address) == side_of(from.address);
}

// The settings lock counts every try at its PIN itself, and no account is named "".
bool counted_across_sessions(std::string_view account) {
    return !account.empty() && account != kSettingsLockAccount;
}

// PINs typed inside any session at the account, on the side of `from`.
bool same_account_in_sessions(const LoginAttempts::Key& key, const PinSource& from, std::string_view account) {
    return !from.session.empty() && !key.session.empty() && key.account == account &&
           counted_across_sessions(account) && side_of(key.address) == side_of(from.address);
}

struct Counts {
    std::uint32_t from_address = 0;
    std::uint32_t at_target = 0;
    std::uint32_t from_device = 0;
    std::uint32_t across_sessions = 0;
};

// Under the limiter's mutex: the failures still in their window from the address, at the
// account or in the session, from the device, and inside every session at the account.
Counts counts_locked(const LoginAttempts& limiter, const PinSource& from, std::string_view account,
                     clock::MonoTime now) {
    Counts n;
    for (const auto& [key, e] : limiter.failures) {
        if (window_over(e, now)) continue;
        if (key.address == from.address) n.from_address += e.failures;
        if (same_target(key, from, account)) n.at_target += e.failures;
        if (same_device(key, from, account)) n.from_device += e.failures;
        if (same_account_in_sessions(key, from, account)) n.across_sessions += e.failures;
    }
    return n;
}

// A sign-in on a device the account signed in on before gets through the account's block.
bool passes_account_block(const PinSource& from) {
    return from.session.empty() && from.known && !from.device.empty() && pin_side(from.address) == PinSide::network;
}

LoginAttempts::Key key_of(const PinSource& from, std::string_view account) {
    return {from.address, std::string(account), from.session, from.device};
}

void drop_ended_locked(LoginAttempts& limiter, clock::MonoTime now) {
    std::erase_if(limiter.failures, [&](const auto& kv) { return window_over(kv.second, now); });
}

}  // namespace

PinSide pin_side(std::string_view address) { return is_loopback(address) ? PinSide::pc : PinSide::network; }

std::string user_account(std::int64_t user_id) { return "user " + std::to_string(user_id); }

std::string too_many_wrong_pins(std::string_view name, std::string_view elsewhere, PinSide side) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kWindow).count();
    if (side == PinSide::pc) return fmt::format("too many wrong PINs for {}: wait {} minutes", name, minutes);
    return fmt::format("too many wrong PINs for {}: {} on the main computer, or wait {} minutes", name, elsewhere,
                       minutes);
}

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

PinSource session_pin_source(const HttpRequest& req) {
    auto from = pin_source(req);
    // The session guard let the request in on this cookie, so it names a live session; a
    // request that came some other way without one is counted by its address alone.
    const auto token = req.cookie(kSessionCookie);
    from.session = token ? session_token_hash(*token) : "no session at " + req.peer_ip;
    return from;
}

Result<void> check_address_attempts(LoginAttempts& limiter, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    if (counts_locked(limiter, PinSource{std::string(address)}, kNoAccount, now).from_address >= kMaxFailures)
        return fail(Error::rate_limited());
    return {};
}

Result<void> check_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account,
                                  clock::MonoTime now, std::string_view spent) {
    Counts n;
    {
        std::lock_guard lock(limiter.mutex);
        n = counts_locked(limiter, from, account, now);
    }
    if (n.from_address >= kMaxFailures) return fail(Error::rate_limited());
    if (n.at_target >= kMaxFailures && !passes_account_block(from)) return fail(Error::rate_limited());
    if (n.from_device >= kMaxFailures) return fail(Error::rate_limited());
    if (n.across_sessions >= kMaxFailures)
        return fail(spent.empty() ? Error::rate_limited() : Error::rate_limited(std::string(spent)));
    return {};
}

void record_login_failure(LoginAttempts& limiter, const PinSource& from, std::string_view account, clock::MonoTime now) {
    std::lock_guard lock(limiter.mutex);
    drop_ended_locked(limiter, now);
    auto& e = limiter.failures.try_emplace(key_of(from, account), LoginAttempts::Entry{0, now}).first->second;
    ++e.failures;
}

void clear_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account) {
    std::lock_guard lock(limiter.mutex);
    limiter.failures.erase(key_of(from, account));
}

void forget_account_failures(LoginAttempts& limiter, std::string_view account) {
    std::lock_guard lock(limiter.mutex);
    // Each address and each session keeps its own count: the failures move to no account,
    // where they still block their address (and session) but no account and no device there.
    for (auto it = limiter.failures.begin(); it != limiter.failures.end();) {
        if (it->first.account != account) {
            ++it;
            continue;
        }
        const auto moved = it->second;
        LoginAttempts::Key kept_key{it->first.address, std::string(kNoAccount), it->first.session, {}};
        it = limiter.failures.erase(it);
        auto [kept, added] = limiter.failures.try_emplace(std::move(kept_key), moved);
        if (!added) {
            kept->second.failures += moved.failures;
            kept->second.first_failure_at = std::min(kept->second.first_failure_at, moved.first_failure_at);
        }
    }
}

Result<LoginCheck> begin_login_check(LoginAttempts& limiter, const PinSource& from, std::string_view account,
                                     std::string_view spent) {
    // A blocked address or account is answered at once, without queueing behind the checks
    // before it.
    TRY(check_login_attempts(limiter, from, account, clock::mono_now(), spent));
    // Always the address's turn first, then the account's (or the session's): a holder of the
    // second never waits for an address's, so two checks can't wait for each other.
    auto address_turn = take_check_turn(limiter.turns, "address " + std::string(from.address));
    if (!address_turn) return fail(Error::rate_limited());
    const std::string target = from.session.empty()
                                   ? std::string(side_of(from.address)) + " " + std::string(account)
                                   : "session " + from.session;
    auto account_turn = take_check_turn(limiter.turns, target);
    if (!account_turn) return fail(Error::rate_limited());
    // Last, the account's turn across sessions: sessions on many addresses each get a check
    // only once the one before them at that PIN was counted.
    const bool across_sessions = !from.session.empty() && counted_across_sessions(account);
    auto across_sessions_turn =
        across_sessions ? take_check_turn(limiter.turns, fmt::format("in sessions {} {}", side_of(from.address), account))
                        : std::optional<CheckTurn>{};
    if (across_sessions && !across_sessions_turn) return fail(Error::rate_limited());
    TRY(check_login_attempts(limiter, from, account, clock::mono_now(), spent));
    return LoginCheck{std::move(*address_turn), std::move(*account_turn), std::move(across_sessions_turn)};
}

}  // namespace tapfold::server
