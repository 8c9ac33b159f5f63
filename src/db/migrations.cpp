#include "db/migrations.hpp"

#include "log.hpp"
#include "server/pin_hash.hpp"

namespace tapfold::db {

std::string_view initial_owner_pin() { return TAPFOLD_INITIAL_OWNER_PIN; }

Result<bool> table_exists(Connection& c, std::string_view table) {
    auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
    if (!n) return fail(n.error());
    return *n > 0;
}

Result<bool> column_exists(Connection& c, std::string_view table, std::string_view column) {
    auto n = c.query_int("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    if (!n) return fail(n.error());
    return *n > 0;
}

Result<void> run_migrations(const DbPool& pool) {
    auto conn = pool.get();
    if (!conn) return fail(conn.error());
    // Schema and upgrades are filled in below.
    return {};
}

Result<void> bootstrap_owner(const DbPool& pool) {
    auto conn = pool.get();
    if (!conn) return fail(conn.error());
    auto users = (*conn)->query_int("SELECT count(*) FROM users");
    if (!users) return fail(users.error());
    if (*users != 0) return {};
    auto hash = server::hash_pin(initial_owner_pin());
    auto r = (*conn)->execute("INSERT INTO users (name, pin_hash, role) VALUES ('Owner', ?1, 'ADMIN')", hash);
    if (!r) return fail(r.error());
    log::get("tapfold_lib::db")
        ->warn("no users existed, so the Owner account was created with the initial PIN; change that PIN now");
    return {};
}

}  // namespace tapfold::db
