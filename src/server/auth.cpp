/*
 * Turns a browser's session token into an Actor and decides which roles may pass. session_guard
 * takes the token from the cookie to load_actor, which hashes it, finds the session by that hash
 * and builds the Actor from the joined user row. The require_ functions hand the Actor and a
 * predicate of their own to gate, which refuses a missing Actor before it asks about the role.
 */
#include "server/auth.hpp"

#include <sodium.h>

#include "server/state.hpp"

namespace tapfold::server {
namespace {

// Two gates compare declaration order, so moving or inserting a Role enumerator can change whom
// they admit.
int rank(Role r) { return static_cast<int>(r); }

Result<void> gate(const Actor* actor, bool (*admits)(const Actor&)) {
    if (!actor) return fail(Error::unauthorized());
    if (!admits(*actor)) return fail(Error::forbidden());
    return {};
}

}  // namespace

std::string session_token_hash(std::string_view token) {
    if (sodium_init() < 0) std::abort();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    // Two hex digits per byte and a closing NUL: 32 bytes give 64 digits in 65 chars, and the
    // returned string leaves the NUL out.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

Result<Actor> load_actor(const db::DbPool& pool, std::string_view token) {
    Actor actor;
    {
        auto conn = pool.get();
        if (!conn) return fail(conn.error());
        // Expiry is compared as text, which follows time only while expires_at is stored in this
        // same UTC layout.
        auto st = (*conn)->prepare(
            "SELECT u.id, u.name, u.role, u.can_edit_prices\n"
            "             FROM sessions s JOIN users u ON u.id = s.user_id\n"
            "             WHERE s.token = ?1 AND u.active = 1 AND s.expires_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
        if (!st) return fail(Error::unauthorized());
        st->bind(1, session_token_hash(token));
        auto row = st->step();
        if (!row || !*row) return fail(Error::unauthorized());
        auto role = parse_role(st->text(2));
        if (!role) return fail(Error::unauthorized());
        actor = Actor{st->int64(0), st->text(1), *role, st->int64(3) != 0};
    }  // the connection goes back before the handler borrows its own
    return actor;
}

Result<Actor> session_guard(const ServerState& state, const HttpRequest& req) {
    auto token = req.cookie(kSessionCookie);
    if (!token) return fail(Error::unauthorized());
    return load_actor(state.pool, *token);
}

Result<void> require_admin(const Actor* actor) {
    return gate(actor, [](const Actor& a) { return a.role == Role::ADMIN; });
}

Result<void> require_manager(const Actor* actor) {
    return gate(actor, [](const Actor& a) { return rank(a.role) < rank(Role::CASHIER); });
}

Result<void> require_ticket_staff(const Actor* actor) {
    return gate(actor, [](const Actor& a) {
        // No rank cut-off fits this set: it takes KITCHEN but leaves out CASHIER, which ranks
        // before it.
        return a.role == Role::ADMIN || a.role == Role::MANAGER || a.role == Role::BARTENDER || a.role == Role::KITCHEN;
    });
}

Result<void> require_staff(const Actor* actor) {
    return gate(actor, [](const Actor& a) { return rank(a.role) < rank(Role::KITCHEN); });
}

Result<void> require_price_editor(const Actor* actor) {
    return gate(actor, [](const Actor& a) {
        return a.role == Role::ADMIN || (a.role == Role::MANAGER && a.can_edit_prices);
    });
}

}  // namespace tapfold::server
