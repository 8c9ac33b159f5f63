/*
 * Answers the requests that show, open, close, set, remove and recover the settings lock, leaving
 * the checks and counting to the lock's functions. Each handler that tests a secret reads the
 * clock once, passes that time on together with the request's address and session, and returns an
 * error before any later step runs. Successful changes are audited after they took effect, in a
 * transaction of their own. The handlers share the lock state and the login limiter in
 * ServerState.
 */
#include "auth/lock_routes.hpp"

#include "auth/lock.hpp"
#include "core/audit.hpp"
#include "log.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

constexpr std::string_view kArea = "security";

// The audit row of a change, written after it on its own: a failure is logged and changes
// no answer.
void audit(ServerState& state, const Actor& actor, std::string_view action, std::string_view summary) {
    auto r = db::write_tx(state.pool, [&](db::Connection& c) {
        return write_audit(c, actor, kArea, action, summary, std::nullopt);
    });
    if (!r)
        log::get("tapfold_lib::server::audit")
            ->error("failed to write audit log ({}/{}): {}", kArea, action, r.error().display());
}

HttpResponse recovery_code_reply(const std::string& code) { return json_response(200, Json{{"recoveryCode", code}}); }

}  // namespace

Result<HttpResponse> get_security_status(ServerState& state, const HttpRequest& req, const Actor& actor) {
    const auto now = clock::mono_now();
    const bool pin_set = TRY(db::with_conn(state.pool, lock_pin_is_set));
    // With no PIN set, everyone counts as unlocked and the stored unlocks aren't looked at.
    const bool unlocked = !pin_set || lock_is_unlocked(state.lock, actor.id, now);
    const auto left = lock_out_remaining(state.lock, pin_side(req.peer_ip), now);
    // Whole seconds rounded down: 61.9 s left is sent as 61, and no lock-out as 0.
    const auto seconds = left ? std::chrono::duration_cast<std::chrono::seconds>(*left).count() : 0;
    return json_response(200, Json{{"pinSet", pin_set},
                                   {"unlocked", unlocked},
                                   {"lockedOutSeconds", static_cast<std::uint64_t>(seconds)}});
}

Result<HttpResponse> post_security_unlock(ServerState& state, const HttpRequest& req, const Actor& actor,
                                          const UnlockInput& input) {
    const auto now = clock::mono_now();
    const SecretTry from{state.login_attempts, session_pin_source(req)};
    if (auto r = verify_publisher_pin(state.pool, state.lock, from, input.pin, now); !r) {
        // A database fault is no wrong PIN: it is answered as a fault and not recorded as one.
        if (!r.error().is_server_fault()) audit(state, actor, "unlock.failed", "A wrong publisher PIN was entered");
        return fail(r.error());
    }
    // Runs from the time read at the start, so time spent waiting for a turn is part of the 900 s.
    // With no PIN set the check passes, and this entry is made all the same.
    lock_unlock_for(state.lock, actor.id, now);
    audit(state, actor, "unlock", "Unlocked Settings with the publisher PIN");
    return empty_response(204);
}

Result<HttpResponse> post_security_lock(ServerState& state, const Actor& actor) {
    // Does nothing when the user holds no unlock, so repeating the request is harmless.
    lock_relock(state.lock, actor.id);
    return empty_response(204);
}

Result<HttpResponse> post_security_pin(ServerState& state, const HttpRequest& req, const Actor& actor,
                                       const SetPinInput& input) {
    const auto now = clock::mono_now();
    // Read before the change, as afterwards a PIN is set either way. It only picks the audit
    // entry; set_publisher_pin looks for itself whether the current PIN is needed.
    const bool was_set = TRY(db::with_conn(state.pool, lock_pin_is_set));
    const auto code =
        TRY(set_publisher_pin(state.pool, state.lock, {state.login_attempts, session_pin_source(req)}, actor.id,
                              input.current_pin, input.new_pin, now));
    if (was_set) audit(state, actor, "pin.change", "Changed the publisher PIN");
    else audit(state, actor, "pin.set", "Set the publisher PIN");
    // The only time the plain code is given out: the database holds just its hash, so a lost code
    // can't be shown again, only replaced with a new PIN.
    return recovery_code_reply(code);
}

Result<HttpResponse> post_security_pin_remove(ServerState& state, const HttpRequest& req, const Actor& actor,
                                              const RemovePinInput& input) {
    const auto now = clock::mono_now();
    // With no PIN set there is nothing to verify or delete, and the request still succeeds and is
    // audited.
    if (TRY(db::with_conn(state.pool, lock_pin_is_set))) {
        TRY(verify_publisher_pin(state.pool, state.lock, {state.login_attempts, session_pin_source(req)}, input.current_pin, now));
        TRY(db::write_tx(state.pool, [](db::Connection& c) -> Result<void> {
            // The row holds both hashes, so the recovery code goes with the PIN.
            TRY(c.execute("DELETE FROM app_security WHERE id = 'singleton'"));
            return {};
        }));
        // After the delete succeeded, so a failed one ends nobody's unlock. Unlocks earned with
        // the removed PIN don't outlive it.
        lock_clear_all(state.lock);
    }
    audit(state, actor, "pin.remove", "Removed the publisher PIN");
    return empty_response(204);
}

Result<HttpResponse> post_security_recover(ServerState& state, const HttpRequest& req, const Actor& actor,
                                           const RecoverInput& input) {
    const auto now = clock::mono_now();
    // Success also leaves the caller unlocked and ends every other user's unlock. A wrong code or
    // a refused new PIN returns here, with no audit entry.
    const auto code =
        TRY(recover_publisher_pin(state.pool, state.lock, {state.login_attempts, session_pin_source(req)}, actor.id,
                                  input.recovery_code, input.new_pin, now));
    audit(state, actor, "pin.recover", "Reset the publisher PIN with the recovery code");
    return recovery_code_reply(code);
}

}  // namespace tapfold::server
