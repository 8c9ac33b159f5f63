#include "server/guards.hpp"

#include <array>
#include <utility>

#include "server/state.hpp"

namespace tapfold::server {
namespace {

std::optional<Role> role_from_text(std::string_view text) {
    constexpr std::array<std::pair<std::string_view, Role>, 6> roles{{
        {"ADMIN", Role::ADMIN},
        {"MANAGER", Role::MANAGER},
        {"CASHIER", Role::CASHIER},
        {"WAITER", Role::WAITER},
        {"BARTENDER", Role::BARTENDER},
        {"KITCHEN", Role::KITCHEN},
    }};
    for (const auto& [t, r] : roles)
        if (t == text) return r;
    return std::nullopt;
}

// The Actor of an unexpired session of an active user; Unauthorized for anything else, Pool
// when no connection could be had.
Result<Actor> load_session_actor(const db::DbPool& pool, const std::string& token) {
    auto conn = pool.get();
    if (!conn) return fail(conn.error());
    auto st = (*conn)->prepare(
        "SELECT u.id, u.name, u.role, u.can_edit_prices\n"
        "             FROM sessions s JOIN users u ON u.id = s.user_id\n"
        "             WHERE s.token = ?1 AND u.active = 1 AND s.expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    if (!st) return fail(Error::unauthorized());
    st->bind(1, token);
    auto row = st->step();
    if (!row || !*row) return fail(Error::unauthorized());
    auto role = role_from_text(st->text(2));
    if (!role) return fail(Error::unauthorized());
    return Actor{st->int64(0), st->text(1), *role, st->int64(3) != 0};
}

template <class Admits>
Result<void> role_gate(const RequestContext& ctx, Admits admits) {
    if (!ctx.actor) return fail(Error::unauthorized());
    if (!admits(*ctx.actor)) return fail(Error::forbidden());
    return {};
}

}  // namespace

Result<void> session_guard(ServerState& state, RequestContext& ctx) {
    auto token = ctx.request.cookie("bar_session");
    if (!token) return fail(Error::unauthorized());
    auto actor = load_session_actor(state.pool, *token);
    if (!actor) return fail(actor.error());
    ctx.actor = std::move(*actor);
    return {};
}

Result<void> require_admin(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role == Role::ADMIN; });
}

Result<void> require_manager(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role == Role::ADMIN || a.role == Role::MANAGER; });
}

Result<void> require_staff(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role != Role::KITCHEN; });
}

Result<void> require_ticket_staff(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) {
        return a.role == Role::ADMIN || a.role == Role::MANAGER || a.role == Role::BARTENDER || a.role == Role::KITCHEN;
    });
}

Result<void> require_price_editor(ServerState&, RequestContext& ctx) {
    return role_gate(ctx, [](const Actor& a) { return a.role == Role::ADMIN || (a.role == Role::MANAGER && a.can_edit_prices); });
}

Result<void> settings_lock_guard(ServerState&, RequestContext&) {
    // No settings PIN can be set yet, so nothing is locked.
    return {};
}

}  // namespace tapfold::server
