#pragma once
// One audit_log row per change, written on the connection (and inside the transaction) of
// the change it records.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.hpp"
#include "server/actor.hpp"

namespace tapfold::server {

// A failed insert is logged and the change goes ahead; the error comes back only when the
// engine rolled the caller's transaction back with it.
Result<void> write_audit(db::Connection& conn, const Actor& actor, std::string_view area, std::string_view action,
                         std::string_view summary, std::optional<std::int64_t> entity_id);
Result<void> write_system_audit(db::Connection& conn, std::string_view user_name, std::string_view area,
                                std::string_view action, std::string_view summary);

}  // namespace tapfold::server
