/*
 * Decides who approves an action that needs a manager: the caller, when already ADMIN or MANAGER,
 * or else the user named in the approval, whose PIN is tested. A try is reserved from the limiter
 * before the database is read; a database error gives it back, a refusal leaves it counted, and
 * success clears the attempts held for the client address.
 */
#include "server/approval.hpp"

#include "server/auth.hpp"
#include "server/pin_hash.hpp"

namespace tapfold::server {

Result<Approver> require_manager_approval(LoginAttempts& limiter, db::Connection& conn, std::string_view client_address,
                                          const Actor& actor, const std::optional<Approval>& approval) {
    if (actor.role == Role::ADMIN || actor.role == Role::MANAGER) return Approver{actor.id, actor.name};
    if (!approval) return fail(Error::bad_request("a manager must approve this with their PIN"));

    auto attempt = reserve_login_try(limiter, client_address, clock::mono_now());
    if (!attempt) return fail(attempt.error());
    // The try stays counted unless a fault keeps the PIN from being tested.
    const auto fault = [&](Error e) {
        give_back_login_try(limiter, *attempt);
        return fail(std::move(e));
    };
    // An unknown or inactive user, an unsuitable role and a wrong PIN share this one answer, so
    // the reply does not tell which it was.
    const auto wrong = [] { return fail(Error::bad_request("that manager PIN isn't right")); };

    auto st = conn.prepare("SELECT name, role, pin_hash FROM users WHERE id = ?1 AND active = 1");
    if (!st) return fault(st.error());
    st->bind(1, approval->user_id);
    auto found = st->step();
    if (!found) return fault(found.error());
    if (!*found) return wrong();
    Approver approver{approval->user_id, st->text(0)};
    auto role = parse_role(st->text(1));
    const std::string stored = st->text(2);
    if (!role || (*role != Role::ADMIN && *role != Role::MANAGER)) return wrong();
    if (!verify_pin(approval->pin, stored)) return wrong();
    clear_login_attempts(limiter, client_address);
    return approver;
}

}  // namespace tapfold::server
