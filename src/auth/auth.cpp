/*
 * Turns a browser's session token into the signed-in person: load_actor hashes the token with
 * session_token_hash and looks for a session under that hash, so whatever writes sessions must
 * store the same hash.
 */
#include "auth/auth.hpp"

#include <sodium.h>

namespace tapfold::server {

std::string session_token_hash(std::string_view token) {
    if (sodium_init() < 0) std::abort();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // The 32-byte digest gives 64 hex digits; the 65th place holds the terminating NUL, which this
    // length leaves out.
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

Result<Actor> load_actor(const db::DbPool& pool, std::string_view token) {
    Actor actor;
    {
        auto conn = pool.get();
        if (!conn) return fail(conn.error());
        // expires_at is compared as text, which follows time only while it is stored in this same
        // fixed-width UTC form.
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

}  // namespace tapfold::server
