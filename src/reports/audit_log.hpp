#pragma once
// Reading the audit log: one page of 100 entries, newest first, filtered by area, by the user
// who acted and by a range of stored UTC times. Reads only.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "db/connection.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct AuditQuery {
    std::optional<std::string> area;
    std::optional<std::int64_t> user_id;
    std::optional<std::string> from;  // compared as text with the stored times, both ends included
    std::optional<std::string> to;
    std::optional<std::int64_t> page;  // 0 is the newest page; below 0 reads as 0
    static constexpr bool in_query = true;
    static constexpr std::string_view record_name = "AuditQuery";
    static constexpr auto fields = std::tuple{
        field("area", &AuditQuery::area), field("userId", &AuditQuery::user_id), field("from", &AuditQuery::from),
        field("to", &AuditQuery::to), field("page", &AuditQuery::page)};
};

struct AuditEntry {
    std::int64_t id = 0;
    std::string at, area, action, summary;
    std::optional<std::int64_t> entity_id;
    std::string user_name;
};
Json to_json(const AuditEntry& e);

inline constexpr std::int64_t kAuditPageSize = 100;

Result<std::vector<AuditEntry>> read_audit_page(db::Connection& c, const AuditQuery& query);

// GET /api/audit-log
Result<Json> get_audit_log(ServerState& state, const AuditQuery& query);

}  // namespace tapfold::server::api
