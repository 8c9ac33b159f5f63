#pragma once
// The settings lock: a publisher PIN on top of the ADMIN role that guards the settings
// writes, the audit log and the backups, with a recovery code issued with every new PIN.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/check_turn.hpp"
#include "auth/login_attempts.hpp"
#include "clock.hpp"
#include "core/actor.hpp"
#include "core/http.hpp"
#include "db/connection.hpp"
#include "db/pool.hpp"
#include "error.hpp"

namespace tapfold::server {

struct ServerState;

// In memory only: a restart forgets every unlock, the try counts and any lock-out.
struct LockState {
    struct Tries {
        std::uint32_t count = 0;  // wrong PINs and recovery codes alike, for all users
        std::optional<clock::MonoTime> lockout_until;
    };
    std::mutex tries_mutex;
    // Counted apart for the PC itself and for the network: a device on the Wi-Fi can't lock
    // the PC's own window out.
    Tries pc_tries;
    Tries network_tries;
    std::mutex unlocked_mutex;
    std::unordered_map<std::int64_t, clock::MonoTime> unlocked_users;  // user id -> end of the unlock
    // One check of a secret at a time, for everyone, as the count is shared: a check sees the
    // wrong tries of those before it, and only checked secrets count.
    CheckTurns turns;
};

// True while the user's unlock runs, and renews it for another 900 s; an ended unlock is removed.
bool lock_is_unlocked(LockState& state, std::int64_t user_id, clock::MonoTime now);
void lock_unlock_for(LockState& state, std::int64_t user_id, clock::MonoTime now);
void lock_relock(LockState& state, std::int64_t user_id);
void lock_clear_all(LockState& state);
void lock_reset_tries(LockState& state, PinSide side);
// Time left of a running lock-out of that side; an ended lock-out is cleared here with the count.
std::optional<clock::MonoTime::duration> lock_out_remaining(LockState& state, PinSide side, clock::MonoTime now);

// The turn of one check of a secret, for all users at once: waits while another check runs,
// then answers the wait message during a lock-out (nothing counted then), or RateLimited
// when the turn does not come in time. Hold it until the outcome is counted or reset.
Result<CheckTurn> begin_lock_check(LockState& state, PinSide side, clock::MonoTime now);
// Counts one wrong secret ("PIN" or "recovery code") and answers its message: the tries left,
// or the start of the lock-out at the fifth.
Error lock_wrong_try(LockState& state, PinSide side, clock::MonoTime now, std::string_view what);

struct LockHashes {
    std::string pin_hash;
    std::string recovery_hash;
};
Result<bool> lock_pin_is_set(db::Connection& conn);
Result<std::optional<LockHashes>> read_lock_hashes(db::Connection& conn);

// Who typed a secret: their address's and session's count in the staff PINs' limiter, beside
// the lock's own count.
struct SecretTry {
    LoginAttempts& limiter;
    PinSource source;
};

// The operations below borrow connections of their own for short reads and writes, and
// hash or test a secret only while holding none: call them holding no connection.

// Hashes the PIN and the normalised code, then writes both.
Result<void> store_publisher_pin(const db::DbPool& pool, std::string_view pin, std::string_view recovery_code);
// Passes when no publisher PIN is set or the PIN matches.
Result<void> verify_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from, std::string_view pin,
                                  clock::MonoTime now);
// Sets or changes the PIN (a set PIN needs the current one) and answers the new recovery code.
Result<std::string> set_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from, std::int64_t user_id,
                                      const std::optional<std::string>& current_pin, std::string_view new_pin,
                                      clock::MonoTime now);
Result<std::string> recover_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from,
                                          std::int64_t user_id,
                                          std::string_view recovery_code, std::string_view new_pin,
                                          clock::MonoTime now);

// 6 to 20 characters, none of them white space.
Result<void> validate_publisher_pin(std::string_view pin);
// Four groups of five from "ABCDEFGHJKMNPQRSTUVWXYZ23456789", joined by "-".
std::string new_recovery_code();
// Only ASCII letters and digits, upper-cased: dashes, blanks and case don't matter.
std::string normalise_recovery_code(std::string_view code);

// The settings writes, the CSV import, the audit log and the backups; never the lock's own routes.
bool is_lock_guarded_path(std::string_view method, std::string_view path);
// For a guarded request: Locked while a publisher PIN is set and the caller holds no live
// unlock, which each passing request renews.
Result<void> check_settings_lock(ServerState& state, std::string_view method, std::string_view path,
                                 const Actor* actor);

}  // namespace tapfold::server
