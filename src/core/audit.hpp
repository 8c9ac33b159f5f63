#pragma once
// The audit-log writer: one audit_log row per change, on the connection of the
// change, so a row written inside the caller's transaction commits or rolls back with it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/actor.hpp"
#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server {

// Records a change made by a signed-in person: user_id and user_name are the Actor's; an
// entity id that is not given is stored as NULL.
//
// A failed insert is logged at error level ("failed to write audit log (area/action): <db
// error>", target tapfold_lib::server::audit) and the caller's change goes ahead: the answer is
// success. Except when the engine rolled the caller's transaction back while failing the
// insert: then the answer is Internal, because the caller's change is gone and anything it ran
// next would run in autocommit mode. Callers pass the error on (the request answers 500).
[[nodiscard]] Result<void> write_audit(db::Connection& conn, const Actor& actor, std::string_view area,
                                       std::string_view action, std::string_view summary,
                                       std::optional<std::int64_t> entity_id = std::nullopt);

// Records a change made without a signed-in person, under the given name (for example
// "Admin at the PC"): user_id and entity_id are NULL. Failures as for write_audit.
[[nodiscard]] Result<void> write_system_audit(db::Connection& conn, std::string_view user_name,
                                              std::string_view area, std::string_view action,
                                              std::string_view summary);

}  // namespace tapfold::server
