#include "reports/audit_log.hpp"

#include <algorithm>
#include <limits>

#include "core/json_null.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"

namespace tapfold::server::api {
namespace {

// The page is clamped before it is multiplied, so a huge page reads past the end instead of
// overflowing.
std::int64_t offset_of(std::optional<std::int64_t> page) {
    constexpr auto last_page = std::numeric_limits<std::int64_t>::max() / kAuditPageSize;
    return std::clamp<std::int64_t>(page.value_or(0), 0, last_page) * kAuditPageSize;
}

}  // namespace

Json to_json(const AuditEntry& e) {
    Json j;
    j["id"] = e.id;
    j["at"] = e.at;
    j["area"] = e.area;
    j["action"] = e.action;
    j["summary"] = e.summary;
    j["entityId"] = or_null(e.entity_id);
    j["userName"] = e.user_name;
    return j;
}

Result<std::vector<AuditEntry>> read_audit_page(db::Connection& c, const AuditQuery& query) {
    // Entries of the same millisecond keep one order (by id), so paging neither repeats nor
    // skips one.
    return db::read_all<AuditEntry>(
        c,
        "SELECT id, at, area, action, summary, entity_id, user_name FROM audit_log "
        "WHERE (?1 IS NULL OR area = ?1) AND (?2 IS NULL OR user_id = ?2) AND (?3 IS NULL OR at >= ?3) "
        "AND (?4 IS NULL OR at <= ?4) ORDER BY at DESC, id DESC LIMIT ?5 OFFSET ?6",
        [](const db::Statement& st) -> Result<AuditEntry> {
            AuditEntry e;
            return db::RowReader(st).read(e.id).read(e.at).read(e.area).read(e.action).read(e.summary)
                .read(e.entity_id).read(e.user_name).finish(e);
        },
        query.area, query.user_id, query.from, query.to, kAuditPageSize, offset_of(query.page));
}

Result<Json> get_audit_log(ServerState& state, const AuditQuery& query) {
    return db::with_conn(state.pool, [&](db::Connection& c) -> Result<Json> {
        return json_list(TRY(read_audit_page(c, query)));
    });
}

}  // namespace tapfold::server::api
