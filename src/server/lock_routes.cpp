/*
 * Answers the requests that read, open, close, set, remove and recover the publisher PIN lock. The
 * PIN's presence is read through a pooled database connection, while unlocks and lockouts live in
 * the shared `state.lock`, keyed by actor for unlocking. Handlers that change something check
 * first, change next and write the audit row last, so a refused change leaves no row claiming
 * success.
 */
#include "server/lock_routes.hpp"

#include "server/audit.hpp"
#include "server/lock.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

constexpr std::string_view kArea = "security";

void audit(db::Connection& conn, const Actor& actor, std::string_view action, std::string_view summary) {
    // Outside a transaction a failed audit row is only logged.
    (void)write_audit(conn, actor, kArea, action, summary, std::nullopt);
}

HttpResponse recovery_code_reply(const std::string& code) { return json_response(200, Json{{"recoveryCode", code}}); }

}  // namespace

Result<HttpResponse> get_security_status(ServerState& state, const Actor& actor) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    const auto now = clock::mono_now();
    auto pin_set = lock_pin_is_set(**conn);
    if (!pin_set) return fail(pin_set.error());
    // Without a PIN there is nothing to unlock, so every actor counts as unlocked.
    const bool unlocked = !*pin_set || lock_is_unlocked(state.lock, actor.id, now);
    const auto left = lock_out_remaining(state.lock, now);
    // Whole seconds, rounded down: 4.9 seconds left is reported as 4, and no lockout as 0.
    const auto seconds = left ? std::chrono::duration_cast<std::chrono::seconds>(*left).count() : 0;
    return json_response(200, Json{{"pinSet", *pin_set},
                                   {"unlocked", unlocked},
                                   {"lockedOutSeconds", static_cast<std::uint64_t>(seconds)}});
}

Result<HttpResponse> post_security_unlock(ServerState& state, const Actor& actor, const UnlockInput& input) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    // One reading of the clock serves both the PIN check and the unlock, so the two agree on the
    // moment.
    const auto now = clock::mono_now();
    if (auto r = verify_publisher_pin(**conn, state.lock, input.pin, now); !r) {
        // A database fault is no wrong PIN: it is answered as a fault and not recorded as one.
        if (!r.error().is_server_fault()) audit(**conn, actor, "unlock.failed", "A wrong publisher PIN was entered");
        return fail(r.error());
    }
    // Reached only after the PIN was verified, and it unlocks for this actor's id alone.
    lock_unlock_for(state.lock, actor.id, now);
    audit(**conn, actor, "unlock", "Unlocked Settings with the publisher PIN");
    return empty_response(204);
}

// Needs no PIN and no database connection, and leaves no audit row.
Result<HttpResponse> post_security_lock(ServerState& state, const Actor& actor) {
    lock_relock(state.lock, actor.id);
    return empty_response(204);
}

Result<HttpResponse> post_security_pin(ServerState& state, const Actor& actor, const SetPinInput& input) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    const auto now = clock::mono_now();
    // Must be read before the PIN is stored: afterwards a first PIN and a changed one would look
    // the same, and the audit row couldn't tell "pin.set" from "pin.change".
    auto was_set = lock_pin_is_set(**conn);
    if (!was_set) return fail(was_set.error());
    auto code = set_publisher_pin(**conn, state.lock, actor.id, input.current_pin, input.new_pin, now);
    if (!code) return fail(code.error());
    if (*was_set) audit(**conn, actor, "pin.change", "Changed the publisher PIN");
    else audit(**conn, actor, "pin.set", "Set the publisher PIN");
    return recovery_code_reply(*code);
}

Result<HttpResponse> post_security_pin_remove(ServerState& state, const Actor& actor, const RemovePinInput& input) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    const auto now = clock::mono_now();
    auto is_set = lock_pin_is_set(**conn);
    if (!is_set) return fail(is_set.error());
    // With no PIN set, `current_pin` is not looked at and the answer is still 204.
    if (*is_set) {
        if (auto r = verify_publisher_pin(**conn, state.lock, input.current_pin, now); !r) return fail(r.error());
        if (auto r = (*conn)->execute("DELETE FROM app_security WHERE id = 'singleton'"); !r) return fail(r.error());
        // Comes after the delete so that a wrong PIN or a failed delete returns with the lock
        // state not cleared.
        lock_clear_all(state.lock);
    }
    audit(**conn, actor, "pin.remove", "Removed the publisher PIN");
    return empty_response(204);
}

Result<HttpResponse> post_security_recover(ServerState& state, const Actor& actor, const RecoverInput& input) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    const auto now = clock::mono_now();
    // Takes the recovery code in place of the current PIN; success yields a code that goes back in
    // the reply, as when a PIN is set.
    auto code = recover_publisher_pin(**conn, state.lock, actor.id, input.recovery_code, input.new_pin, now);
    if (!code) return fail(code.error());
    audit(**conn, actor, "pin.recover", "Reset the publisher PIN with the recovery code");
    return recovery_code_reply(*code);
}

}  // namespace tapfold::server
