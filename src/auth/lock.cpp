/*
 * Tests a publisher PIN or recovery code against hashes in the database and keeps, per user, the
 * time an unlock ends. A check takes its turns in begin_secret_check, reads the hashes only then,
 * and ends in test_secret, which updates both the limiter and the lock's own count while the turns
 * are still held. A new PIN goes through store_with_new_code, which writes both hashes, drops the
 * existing unlocks and unlocks the acting user. check_settings_lock applies the outcome to a
 * request. Unlocks and try counts sit behind two separate mutexes, and no function here holds both
 * at once.
 */
#include "auth/lock.hpp"

#include <sodium.h>
#include <spdlog/fmt/fmt.h>

#include "core/util.hpp"
#include "pin_hash.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

using std::chrono::seconds;

constexpr seconds kUnlockFor{900};
constexpr seconds kLockoutFor{900};
// The text of the lock-out message: keep it equal to kLockoutFor, 900 / 60 = 15.
constexpr int kLockoutMinutes = 15;
constexpr std::uint32_t kMaxTries = 5;
constexpr std::size_t kPinMin = 6;
constexpr std::size_t kPinMax = 20;
// Leaves out I, L, O, 0 and 1. Use only upper-case letters and digits here, as
// normalise_recovery_code drops everything else.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeGroups = 4;
constexpr std::size_t kCodeGroupLength = 5;

Error wait_error(clock::MonoTime::duration left) {
    const auto secs = std::chrono::duration_cast<seconds>(left).count();
    // Rounds up, so the wait is not understated: 60 s gives 119 / 60 = 1 minute, 61 s gives 120 /
    // 60 = 2. The minimum of 1 covers the last fraction of a second, where secs is 0.
    const auto minutes = std::max<long long>(1, (secs + 59) / 60);
    return Error::bad_request(
        fmt::format("too many wrong tries - wait {} minute{} and try again", minutes, minutes == 1 ? "" : "s"));
}

Result<std::optional<LockHashes>> read_hashes(const db::DbPool& pool) { return db::with_conn(pool, read_lock_hashes); }

// Hands out a reference into the shared state, so call it and use the result only under
// tries_mutex.
LockState::Tries& tries_of(LockState& state, PinSide side) {
    return side == PinSide::pc ? state.pc_tries : state.network_tries;
}

// The turns of one check of a secret from an address: the staff PINs' limiter's (a blocked
// address or session answers 429), then the lock's own.
struct SecretCheck {
    LoginCheck login;
    CheckTurn lock;
};

Result<SecretCheck> begin_secret_check(LockState& state, SecretTry from, clock::MonoTime now) {
    const auto side = pin_side(from.source.address);
    // A lock-out is answered with its own message before the limiter is asked.
    if (auto left = lock_out_remaining(state, side, now)) return fail(wait_error(*left));
    // The limiter's turns come first and the lock's turn last, so whoever holds the lock's turn
    // waits for no other one.
    auto login = begin_login_check(from.limiter, from.source, kSettingsLockAccount);
    if (!login) {
        // The tries before this one may have started a lock-out meanwhile: its message first.
        if (auto left = lock_out_remaining(state, side, now)) return fail(wait_error(*left));
        return fail(login.error());
    }
    auto lock = TRY(begin_lock_check(state, side, now));
    return SecretCheck{std::move(*login), std::move(lock)};
}

// Tests a secret against a stored hash, holding no connection, and counts the outcome.
Result<void> test_secret(LockState& state, SecretTry from, std::string_view secret, std::string_view stored,
                         std::string_view what, clock::MonoTime now) {
    const auto side = pin_side(from.source.address);
    if (!verify_pin(secret, stored)) {
        // A wrong secret counts twice: in the limiter for this address and session, and in the
        // lock for the whole side. The limiter's window takes a fresh clock reading, since waiting
        // for the turns may have made `now` old.
        record_login_failure(from.limiter, from.source, kSettingsLockAccount, clock::mono_now());
        return fail(lock_wrong_try(state, side, now, what));
    }
    clear_login_attempts(from.limiter, from.source, kSettingsLockAccount);
    lock_reset_tries(state, side);
    return {};
}

Result<std::string> store_with_new_code(const db::DbPool& pool, LockState& state, std::int64_t user_id,
                                        std::string_view new_pin, clock::MonoTime now) {
    std::string code = new_recovery_code();
    TRY(store_publisher_pin(pool, new_pin, code));
    // Only after the write succeeded, so a failed one leaves the unlocks as they were. Clearing
    // must come before unlocking, or the acting user would lose the new unlock too.
    lock_clear_all(state);
    lock_unlock_for(state, user_id, now);
    return code;
}

}  // namespace

bool lock_is_unlocked(LockState& state, std::int64_t user_id, clock::MonoTime now) {
    std::lock_guard lock(state.unlocked_mutex);
    auto it = state.unlocked_users.find(user_id);
    if (it == state.unlocked_users.end()) return false;
    // An unlock ends at its exact end time, not after it.
    if (it->second <= now) {
        state.unlocked_users.erase(it);
        return false;
    }
    // The 900 s slide: an unlock given at 0 s and used at 800 s now runs until 1700 s.
    it->second = now + kUnlockFor;
    return true;
}

void lock_unlock_for(LockState& state, std::int64_t user_id, clock::MonoTime now) {
    std::lock_guard lock(state.unlocked_mutex);
    state.unlocked_users[user_id] = now + kUnlockFor;
}

void lock_relock(LockState& state, std::int64_t user_id) {
    std::lock_guard lock(state.unlocked_mutex);
    state.unlocked_users.erase(user_id);
}

void lock_clear_all(LockState& state) {
    std::lock_guard lock(state.unlocked_mutex);
    state.unlocked_users.clear();
}

void lock_reset_tries(LockState& state, PinSide side) {
    std::lock_guard lock(state.tries_mutex);
    tries_of(state, side) = {};
}

std::optional<clock::MonoTime::duration> lock_out_remaining(LockState& state, PinSide side, clock::MonoTime now) {
    std::lock_guard lock(state.tries_mutex);
    auto& t = tries_of(state, side);
    // Without a lock-out the count stays as it is, however old: one to four wrong tries wait for a
    // right secret to reset them.
    if (!t.lockout_until) return std::nullopt;
    if (now < *t.lockout_until) return *t.lockout_until - now;
    // Resets the count along with the time. If it stayed at 5, the first wrong try after the wait
    // would start another lock-out.
    t = {};
    return std::nullopt;
}

Result<CheckTurn> begin_lock_check(LockState& state, PinSide side, clock::MonoTime now) {
    // A lock-out is answered at once, without queueing behind the checks before it.
    if (auto left = lock_out_remaining(state, side, now)) return fail(wait_error(*left));
    auto turn = take_check_turn(state.turns, "settings lock");
    if (!turn) return fail(Error::rate_limited());
    // Asked again because the check ahead may have been the fifth wrong one. With four counted and
    // two requests waiting, the first one's wrong PIN starts the lock-out and the second is
    // refused here, its secret untested.
    if (auto left = lock_out_remaining(state, side, now)) return fail(wait_error(*left));
    return std::move(*turn);
}

Error lock_wrong_try(LockState& state, PinSide side, clock::MonoTime now, std::string_view what) {
    std::uint32_t count = 0;
    {
        std::lock_guard lock(state.tries_mutex);
        auto& t = tries_of(state, side);
        ++t.count;
        if (t.count >= kMaxTries) t.lockout_until = now + kLockoutFor;
        // Copied out so that the message is built after the mutex is released.
        count = t.count;
    }
    if (count >= kMaxTries)
        return Error::bad_request(fmt::format("that {} is wrong - too many wrong tries, so it is locked for {} minutes",
                                              what, kLockoutMinutes));
    // Can't wrap below zero, as count is under kMaxTries here: the first wrong try leaves 5 - 1 =
    // 4, the fourth leaves 1.
    const auto left = kMaxTries - count;
    return Error::bad_request(fmt::format("that {} is wrong ({} {} left)", what, left, left == 1 ? "try" : "tries"));
}

Result<bool> lock_pin_is_set(db::Connection& conn) {
    auto n = conn.query_int("SELECT EXISTS(SELECT 1 FROM app_security WHERE id = 'singleton')");
    if (!n) return fail(n.error());
    return *n != 0;
}

Result<std::optional<LockHashes>> read_lock_hashes(db::Connection& conn) {
    auto st = conn.prepare("SELECT pin_hash, recovery_hash FROM app_security WHERE id = 'singleton'");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row is a valid answer, meaning no PIN is set, and is kept apart from a database error.
    if (!*row) return std::optional<LockHashes>{};
    return std::optional<LockHashes>{LockHashes{st->text(0), st->text(1)}};
}

Result<void> store_publisher_pin(const db::DbPool& pool, std::string_view pin, std::string_view recovery_code) {
    // Both hashes are made before the write transaction opens, so the slow hashing doesn't keep it
    // open.
    const std::string pin_hash = hash_pin(pin);
    const std::string recovery_hash = hash_pin(normalise_recovery_code(recovery_code));
    return db::write_tx(pool, [&](db::Connection& c) -> Result<void> {
        // The fixed id keeps a single row, and one statement replaces both hashes: the old
        // recovery code stops working together with the old PIN.
        TRY(c.execute("INSERT INTO app_security (id, pin_hash, recovery_hash) VALUES ('singleton', ?1, ?2) "
                      "ON CONFLICT(id) DO UPDATE SET pin_hash = excluded.pin_hash, recovery_hash = "
                      "excluded.recovery_hash, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                      pin_hash, recovery_hash));
        return {};
    });
}

Result<void> verify_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from, std::string_view pin,
                                  clock::MonoTime now) {
    // Keeps the turns until the function returns, after the outcome is counted. Released earlier,
    // a waiting check would not see this try.
    const auto turns = TRY(begin_secret_check(state, from, now));
    const auto hashes = TRY(read_hashes(pool));
    if (!hashes) return {};  // no publisher PIN: anything passes
    return test_secret(state, from, pin, hashes->pin_hash, "PIN", now);
}

Result<std::string> set_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from, std::int64_t user_id,
                                      const std::optional<std::string>& current_pin, std::string_view new_pin,
                                      clock::MonoTime now) {
    // Comes before the check of the current PIN, so a new PIN of the wrong form costs no try.
    TRY(validate_publisher_pin(new_pin));
    if (TRY(db::with_conn(pool, lock_pin_is_set)))
        TRY(verify_publisher_pin(pool, state, from, current_pin.value_or(""), now));
    return store_with_new_code(pool, state, user_id, new_pin, now);
}

Result<std::string> recover_publisher_pin(const db::DbPool& pool, LockState& state, SecretTry from,
                                          std::int64_t user_id,
                                          std::string_view recovery_code, std::string_view new_pin,
                                          clock::MonoTime now) {
    TRY(validate_publisher_pin(new_pin));
    {
        const auto turns = TRY(begin_secret_check(state, from, now));
        const auto hashes = TRY(read_hashes(pool));
        if (!hashes) return fail(Error::bad_request("no PIN has been set"));
        TRY(test_secret(state, from, normalise_recovery_code(recovery_code), hashes->recovery_hash, "recovery code",
                        now));
    }
    return store_with_new_code(pool, state, user_id, new_pin, now);
}

Result<void> validate_publisher_pin(std::string_view pin) {
    // Counts characters, not bytes, so a PIN with accented letters is measured as its user sees
    // it; both limits are included.
    const auto n = api::unicode_length(pin);
    if (n < kPinMin || n > kPinMax || api::has_unicode_space(pin))
        return fail(Error::bad_request(
            fmt::format("the PIN must be {} to {} characters with no spaces", kPinMin, kPinMax)));
    return {};
}

std::string new_recovery_code() {
    // Must succeed before the first random draw; a negative result means libsodium can't be used.
    // Repeated calls are harmless.
    if (sodium_init() < 0) std::abort();
    std::string code;
    for (std::size_t g = 0; g < kCodeGroups; ++g) {
        if (g > 0) code += '-';
        // randombytes_uniform draws without modulo bias.
        for (std::size_t i = 0; i < kCodeGroupLength; ++i)
            code += kCodeAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kCodeAlphabet.size()))];
    }
    return code;
}

// Used both when a code is stored and when it is typed, so the two must stay alike: "abcde-fghjk"
// and "ABCDE FGHJK" both become "ABCDEFGHJK". A change here would make codes already stored fail
// to match.
std::string normalise_recovery_code(std::string_view code) {
    std::string out;
    for (char c : code) {
        if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

bool is_lock_guarded_path(std::string_view method, std::string_view path) {
    // These routes stay open because unlocking and recovering are among them; guarded, a locked
    // user could never unlock.
    if (path.starts_with("/api/security/")) return false;
    // The slash keeps out paths that merely begin with the same letters. Reading settings stays
    // open, while the audit log and backups below are guarded for reads too.
    if (path == "/api/settings" || path.starts_with("/api/settings/"))
        return method != "GET" && method != "HEAD" && method != "OPTIONS";
    // The CSV import rewrites settings, roles and PINs like the settings writes.
    if (path == "/api/import/csv") return true;
    // The support relay's address decides where the agent sends the venue's data.
    if (method == "PUT" && path == "/api/hub/url") return true;
    return path.starts_with("/api/audit-log") || path.starts_with("/api/backups");
}

Result<void> check_settings_lock(ServerState& state, std::string_view method, std::string_view path,
                                 const Actor* actor) {
    if (!is_lock_guarded_path(method, path)) return {};
    if (!actor) return fail(Error::forbidden());
    // A failed read is returned as an error, so a guarded request doesn't pass when the database
    // can't tell whether a PIN is set.
    const bool is_set = TRY(db::with_conn(state.pool, lock_pin_is_set));
    if (!is_set || lock_is_unlocked(state.lock, actor->id, clock::mono_now())) return {};
    return fail(Error::locked());
}

}  // namespace tapfold::server
