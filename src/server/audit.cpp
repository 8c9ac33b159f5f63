/*
 * Writes audit rows so that a failed insert normally costs only the row and not the change it
 * describes. Both writers note whether a transaction is open, insert, and leave the outcome to one
 * shared helper that compares the state before and after.
 */
#include "server/audit.hpp"

#include "log.hpp"

namespace tapfold::server {
namespace {

Result<void> after_insert(db::Connection& conn, bool was_in_transaction, Result<std::int64_t> r, std::string_view area,
                          std::string_view action) {
    if (r) return {};
    log::get("tapfold_lib::server::audit")
        ->error("failed to write audit log ({}/{}): {}", area, action, r.error().text);
    // With the transaction gone, the caller's earlier writes are gone too; reporting success would
    // let its later statements run outside any transaction.
    if (was_in_transaction && !conn.in_transaction()) return fail(r.error());
    return {};
}

}  // namespace

Result<void> write_audit(db::Connection& conn, const Actor& actor, std::string_view area, std::string_view action,
                         std::string_view summary, std::optional<std::int64_t> entity_id) {
    // Must be read before the insert: afterwards, a rolled-back transaction looks the same as
    // never having had one.
    const bool in_tx = conn.in_transaction();
    auto r = conn.execute(
        "INSERT INTO audit_log (area, action, summary, entity_id, user_id, user_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        area, action, summary, entity_id, actor.id, actor.name);
    return after_insert(conn, in_tx, std::move(r), area, action);
}

Result<void> write_system_audit(db::Connection& conn, std::string_view user_name, std::string_view area,
                                std::string_view action, std::string_view summary) {
    const bool in_tx = conn.in_transaction();
    auto r = conn.execute(
        "INSERT INTO audit_log (area, action, summary, entity_id, user_id, user_name) VALUES (?1, ?2, ?3, NULL, NULL, ?4)",
        area, action, summary, user_name);
    return after_insert(conn, in_tx, std::move(r), area, action);
}

}  // namespace tapfold::server
