#pragma once
// Wrong PINs, shared by sign-in, manager approval, the settings lock and one's own PIN change.
// Each wrong PIN is counted for the address it came from, and five within 300 s of the first
// of them block the address (for everything).
//
// At sign-in a wrong PIN is also counted for the account it was tried at. Five at one account
// from the network block that account on the network, until those 300 s have passed, for
// every device but those the account signed in on before: someone guessing from elsewhere can
// then use up the account's tries but never keep its owner off their own phone. A device is
// known by the long-lived device cookie a right PIN gives it, remembered in the database
// (`known_devices`), so a restart forgets none. Such a device's own wrong PINs at the account
// still count, like an address's: five block that device there, so a copied cookie tried from
// many addresses gets no more than five. The PC's own (loopback) tries at an account are
// counted apart from the network's, so no device on the Wi-Fi can lock the till's own window
// out.
//
// A PIN typed inside a signed-in session (a manager's approval, the settings lock, the
// current PIN of a PIN change) is counted for that session, and for the account it was tried
// at across every session of that side, apart from the account's sign-in count: a stranger's
// sign-in tries at a manager's account never stop a waiter's approval with that manager's
// right PIN, a staff member guessing in their own session is stopped after five, and staff
// guessing together from many addresses get five at one person's PIN between them. The
// settings lock keeps a count of its own across the network (`lock`), so the limiter doesn't
// count its PIN across sessions.
//
// A right PIN forgets only that account's (or that session's) failures from that address:
// guessing at someone else between one's own sign-ins still runs out.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/check_turn.hpp"
#include "clock.hpp"
#include "core/http.hpp"
#include "error.hpp"

namespace tapfold::server {

// Where a PIN was typed: on the PC itself (a loopback peer) or on a device on the network.
enum class PinSide { pc, network };
PinSide pin_side(std::string_view address);

// The account a PIN is tried at: a staff member's, or the settings lock's.
std::string user_account(std::int64_t user_id);
inline constexpr std::string_view kSettingsLockAccount = "settings lock";

// "too many wrong PINs for Mona: approve on the main computer, or wait 5 minutes": the words
// of a 429 while the count across sessions at a person's PIN is spent. `elsewhere` is what can
// still be done on the main computer ("approve"); on the PC itself only the wait is named.
std::string too_many_wrong_pins(std::string_view name, std::string_view elsewhere, PinSide side);

// The browser's cookie that names the device, given with the first right PIN typed on it and
// kept for a year, so that its owner's tries there are told apart from a stranger's.
inline constexpr std::string_view kDeviceCookie = "bar_device";
// How long the cookie lasts, and a known device is remembered after its last sign-in: a year.
inline constexpr std::chrono::seconds kDeviceKept{31'536'000};
// A new device name: 64 lower-case hex characters from 32 random bytes.
std::string new_device_id();
// Whether a cookie's value has that form (anything else is no device name).
bool is_device_id(std::string_view value);
// "bar_device=<id>; HttpOnly; SameSite=Lax; Path=/; Max-Age=31536000"
std::string device_cookie(std::string_view device_id);

// Who typed a PIN: the connection's address and, when the browser sent a well-formed one, its
// device cookie (empty otherwise).
struct PinSource {
    std::string address;
    std::string device;
    // Sign-in only: the account signed in on this device before (the caller looks that up).
    bool known = false;
    // A PIN typed inside a signed-in session: the session's stored token hash; empty at sign-in.
    std::string session;
};
// A sign-in's source.
PinSource pin_source(const HttpRequest& req);
// The source of a PIN typed inside the request's signed-in session.
PinSource session_pin_source(const HttpRequest& req);

struct LoginAttempts {
    struct Key {
        std::string address;  // the peer's IP text without the port
        std::string account;  // the account tried at
        std::string session;  // the session it was typed in; empty at sign-in
        std::string device;   // the device cookie it came with; empty without one
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        std::uint32_t failures = 0;
        clock::MonoTime first_failure_at;
    };
    std::mutex mutex;  // held for one map operation at a time, never across a query or a hash
    // Wrong PINs per (address, account, session, device). Entries whose window is over are dropped as
    // new failures come, so the map stays as small as the failures of the last 300 s.
    std::map<Key, Entry> failures;
    // One PIN check at a time per address, per account or session, and per account inside sessions.
    CheckTurns turns;
};

// RateLimited while the address is blocked, nothing else looked at: asked before a database
// read that only a try from an unblocked address should cost.
Result<void> check_address_attempts(LoginAttempts& limiter, std::string_view address, clock::MonoTime now);
// RateLimited while the address is blocked, or the account is blocked for this device, or the
// device spent its tries at the account, or the session spent its tries; inside a session also
// while the account's tries across sessions are spent, then with `spent` as its words when
// given.
Result<void> check_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account,
                                  clock::MonoTime now, std::string_view spent = {});
// Counts one wrong PIN from the address at the account.
void record_login_failure(LoginAttempts& limiter, const PinSource& from, std::string_view account, clock::MonoTime now);
// A right PIN: forgets the account's failures from that address (in that session), and no others.
void clear_login_attempts(LoginAttempts& limiter, const PinSource& from, std::string_view account);
// A new PIN set for the account: its wrong tries, from everywhere and in every session, no
// longer count against the account; each address's and each session's own count stands.
void forget_account_failures(LoginAttempts& limiter, std::string_view account);

// Held while one PIN is checked.
struct LoginCheck {
    CheckTurn address_turn;
    CheckTurn account_turn;
    std::optional<CheckTurn> across_sessions_turn;
};

// The turn to have one PIN checked: waits while another check from the same address, or at
// the same account from the same side (the PC or the network), or in the same session, or
// inside any session at the same account from the same side, runs, then checks the blocks.
// Hold it until the PIN's outcome is recorded or cleared; a try that never reaches the PIN (a
// database fault) is simply not recorded. RateLimited while blocked, or when the turn does
// not come in time (nothing counted).
Result<LoginCheck> begin_login_check(LoginAttempts& limiter, const PinSource& from, std::string_view account,
                                     std::string_view spent = {});

}  // namespace tapfold::server
