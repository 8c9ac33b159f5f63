/*
 * Lets a signed-in staff member read their own profile and change their own PIN. Both handlers
 * take a pooled connection and load the stored hash through stored_pin_hash, with the id taken
 * from the actor and not from the request's input. The PIN change commits the new hash and its
 * audit entry together.
 */
#include "server/own_account.hpp"

#include "db/migrations.hpp"
#include "server/audit.hpp"
#include "server/auth.hpp"
#include "server/pin_hash.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

Result<std::string> stored_pin_hash(db::Connection& conn, std::int64_t user_id) {
    auto st = conn.prepare("SELECT pin_hash FROM users WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, user_id);
    auto row = st->step();
    if (!row) return fail(row.error());
    // No row for this id is an error, not an empty hash.
    if (!*row) return fail(db::Connection::no_row_error());
    return st->text(0);
}

}  // namespace

Result<HttpResponse> current_user(ServerState& state, const Actor& actor) {
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto hash = stored_pin_hash(**conn, actor.id);
    if (!hash) return fail(hash.error());
    // The role is tested first, so the slow hash check runs for an ADMIN alone; true means the
    // stored hash still matches the initial owner PIN.
    const bool default_pin = actor.role == Role::ADMIN && verify_pin(db::initial_owner_pin(), *hash);
    // The flag counts for a MANAGER only: an ADMIN gets true without it, another role false even
    // with it set.
    const bool can_edit_prices =
        actor.role == Role::ADMIN || (actor.role == Role::MANAGER && actor.can_edit_prices);
    return json_response(200, Json{{"canEditPrices", can_edit_prices},
                                   {"defaultPin", default_pin},
                                   {"id", actor.id},
                                   {"name", actor.name},
                                   {"role", role_name(actor.role)}});
}

Result<HttpResponse> change_own_pin(ServerState& state, const Actor& actor, const ChangePinInput& input) {
    if (auto r = validate_staff_pin(input.new_pin); !r) return fail(r.error());
    auto conn = state.pool.get();
    if (!conn) return fail(conn.error());
    auto hash = stored_pin_hash(**conn, actor.id);
    if (!hash) return fail(hash.error());
    if (!verify_pin(input.current_pin, *hash)) return fail(Error::bad_request("your current PIN isn't right"));

    // Hashed before the transaction begins, so the slow work doesn't hold it open.
    const std::string new_hash = hash_pin(input.new_pin);
    auto tx = db::Transaction::begin(**conn);
    if (!tx) return fail(tx.error());
    auto r = (*conn)->execute(
        "UPDATE users SET pin_hash = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2", new_hash,
        actor.id);
    if (!r) return fail(r.error());
    // Written before commit(), so a failed audit entry returns with the PIN change uncommitted.
    if (auto a = write_audit(**conn, actor, "staff", "pin.change", "Changed their own PIN", actor.id); !a)
        return fail(a.error());
    if (auto c = tx->commit(); !c) return fail(c.error());
    return empty_response(204);
}

}  // namespace tapfold::server
