#include "core/audit.hpp"

#include "log.hpp"

namespace tapfold::server {
namespace {

template <class... A>
Result<void> insert_audit_row(db::Connection& conn, std::string_view sql, std::string_view area,
                              std::string_view action, const A&... args) {
    const bool was_in_transaction = conn.in_transaction();
    Result<void> r;
    if (auto st = conn.prepare(sql); !st) {
        r = fail(st.error());
    } else {
        st->bind_all(area, action, args...);
        r = st->run();
    }
    if (r) return {};

    log::get("tapfold_lib::server::audit")
        ->error("failed to write audit log ({}/{}): {}", area, action, r.error().text);
    if (was_in_transaction && !conn.in_transaction()) {
        // The engine rolled the caller's whole transaction back (RAISE(ROLLBACK), a full disk,
        // an I/O error...): the change this row was to record is gone, so the caller must stop.
        return fail(Error::internal("writing the audit log rolled the change back (" + std::string(area) + "/" +
                                    std::string(action) + "): " + r.error().text));
    }
    return {};
}

}  // namespace

Result<void> write_audit(db::Connection& conn, const Actor& actor, std::string_view area, std::string_view action,
                         std::string_view summary, std::optional<std::int64_t> entity_id) {
    return insert_audit_row(conn,
                            "INSERT INTO audit_log (area, action, summary, entity_id, user_id, user_name) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            area, action, summary, entity_id, actor.id, actor.name);
}

Result<void> write_system_audit(db::Connection& conn, std::string_view user_name, std::string_view area,
                                std::string_view action, std::string_view summary) {
    return insert_audit_row(conn,
                            "INSERT INTO audit_log (area, action, summary, entity_id, user_id, user_name) "
                            "VALUES (?1, ?2, ?3, NULL, NULL, ?4)",
                            area, action, summary, user_name);
}

}  // namespace tapfold::server
