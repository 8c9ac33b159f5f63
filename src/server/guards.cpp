/*
 * Puts session loading, the role checks and the settings lock behind one signature, with
 * RequestContext carrying the result between them. session_guard has to run before the role gates,
 * because it fills the ctx.actor they read; without it they answer Unauthorized to everyone.
 */
#include "server/guards.hpp"

#include "auth/auth.hpp"
#include "auth/lock.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

// require_manager admits what is declared before CASHIER and require_staff what is declared before
// KITCHEN, so the order of Role is part of the access rules.
int rank(Role r) { return static_cast<int>(r); }

template <class Admits>
Result<void> role_gate(const RequestContext& ctx, Admits admits) {
    if (!ctx.actor) return fail(Error::unauthorized());
    if (!admits(*ctx.actor)) return fail(Error::forbidden());
    return {};
}

}  // namespace

Result<void> session_guard(ServerState& state, RequestContext& ctx) {
    auto token = ctx.request.cookie(kSessionCookie);
    if (!token) return fail(Error::unauthorized());  // without a cookie the database is not asked
    auto actor = load_actor(state.pool, *token);
    if (!actor) return fail(actor.error());
    ctx.actor = std::move(*actor);
    // Comes after load_actor has succeeded, so an expired or unknown token does not mark its
    // address as signed in.
    note_signed_in(state.signed_in_addresses, ctx.request.peer_ip, clock::mono_now());
    return {};
}

Result<void> require_admin(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role == Role::ADMIN; });
}

Result<void> require_manager(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return rank(a.role) < rank(Role::CASHIER); });
}

Result<void> require_staff(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return rank(a.role) < rank(Role::KITCHEN); });
}

Result<void> require_ticket_staff(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) {
        return a.role == Role::ADMIN || a.role == Role::MANAGER || a.role == Role::BARTENDER || a.role == Role::KITCHEN;
    });
}

Result<void> require_price_editor(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role == Role::ADMIN || (a.role == Role::MANAGER && a.can_edit_prices); });
}

Result<void> settings_lock_guard(ServerState& state, RequestContext& ctx) {
    // The pointer looks into ctx and is null when no Actor was placed.
    return check_settings_lock(state, ctx.request.method, ctx.request.path, ctx.actor ? &*ctx.actor : nullptr);
}

}  // namespace tapfold::server
