/*
 * Puts a user and a session straight into the database, so a test gets a working cookie without
 * going through a login, and keeps computed PIN hashes for reuse.
 */
#include "support/sessions.hpp"

#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "auth/auth.hpp"
#include "pin_hash.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

const std::string& fixture_pin_hash(const std::string& pin) {
    static std::mutex mutex;
    static std::map<std::string, std::string> hashes;
    // The lock is held while hashing, so threads asking for the same PIN compute it once. Map
    // entries don't move on later inserts, so the returned reference stays valid.
    std::lock_guard lock(mutex);
    auto it = hashes.find(pin);
    if (it == hashes.end()) it = hashes.emplace(pin, server::hash_pin(pin)).first;
    return it->second;
}

std::string add_signed_in_user(const db::DbPool& pool, const std::string& name, std::string_view role,
                               bool can_edit_prices) {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 64; ++i) token += hex[rng() % 16];
    auto conn = or_throw(pool.get());
    or_throw(conn->execute("INSERT INTO users (name, role, pin_hash, can_edit_prices) VALUES (?1, ?2, 'unused', ?3)", name,
                           std::string(role), can_edit_prices));
    const auto id = conn->last_insert_rowid();
    or_throw(conn->execute(
        "INSERT INTO sessions (token, user_id, expires_at) "
        "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day'))",
        server::session_token_hash(token), id));
    return "Cookie: bar_session=" + token;
}

}  // namespace tapfold::test
