#include "auth/own_account.hpp"

#include "auth/auth.hpp"
#include "core/audit.hpp"
#include "db/columns.hpp"
#include "db/migrations.hpp"
#include "pin_hash.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

Result<std::string> stored_pin_hash(db::Connection& conn, std::int64_t user_id) {
    return TRY(db::first_row(conn, "SELECT pin_hash FROM users WHERE id = ?1", user_id)).text(0);
}

// Read on a borrowed connection that goes back before the caller tests a PIN against it.
Result<std::string> read_pin_hash(ServerState& state, std::int64_t user_id) {
    return db::with_conn(state.pool, [&](db::Connection& c) { return stored_pin_hash(c, user_id); });
}

}  // namespace

Result<HttpResponse> current_user(ServerState& state, const Actor& actor) {
    const auto hash = TRY(read_pin_hash(state, actor.id));
    const bool default_pin = actor.role == Role::ADMIN && verify_pin(db::initial_owner_pin(), hash);
    const bool can_edit_prices =
        actor.role == Role::ADMIN || (actor.role == Role::MANAGER && actor.can_edit_prices);
    return json_response(200, Json{{"canEditPrices", can_edit_prices},
                                   {"defaultPin", default_pin},
                                   {"id", actor.id},
                                   {"name", actor.name},
                                   {"role", role_name(actor.role)}});
}

Result<HttpResponse> change_own_pin(ServerState& state, const HttpRequest& req, const Actor& actor,
                                    const ChangePinInput& input) {
    TRY(validate_staff_pin(input.new_pin));
    {
        // Someone holding a session may not be its person: their guesses at the current PIN
        // count for the session and its address, and with every PIN typed at the account
        // inside a session on the network (approvals with it too), and a block answers 429
        // before the PIN is tested. Strangers' sign-in tries at the account don't count here.
        auto& limiter = state.login_attempts;
        const std::string account = user_account(actor.id);
        const auto from = session_pin_source(req);
        const auto turn = TRY(begin_login_check(
            limiter, from, account,
            too_many_wrong_pins(actor.name, "change the PIN", pin_side(from.address))));
        if (!verify_pin(input.current_pin, TRY(read_pin_hash(state, actor.id)))) {
            record_login_failure(limiter, from, account, clock::mono_now());
            return fail(Error::bad_request("your current PIN isn't right"));
        }
        clear_login_attempts(limiter, from, account);
    }
    // Only after the current PIN is proven: a refusal would tell anyone the first-run PIN.
    if (input.new_pin == db::initial_owner_pin())
        return fail(Error::bad_request("Choose a PIN that's harder to guess than that."));
    const std::string new_hash = hash_pin(input.new_pin);
    // The person's other sessions end with the old PIN (a lost phone's among them); the one
    // that made the change stays.
    const std::string this_session = session_token_hash(req.cookie(kSessionCookie).value_or(""));
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        TRY(c.execute(
            "UPDATE users SET pin_hash = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2",
            new_hash, actor.id));
        TRY(c.execute("DELETE FROM sessions WHERE user_id = ?1 AND token <> ?2", actor.id, this_session));
        TRY(write_audit(c, actor, "staff", "pin.change", "Changed their own PIN", actor.id));
        return {};
    }));
    // Wrong tries at the old PIN say nothing about the new one.
    forget_account_failures(state.login_attempts, user_account(actor.id));
    return empty_response(204);
}

}  // namespace tapfold::server
