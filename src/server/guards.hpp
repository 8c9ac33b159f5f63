#pragma once
// The guards of the route groups. Each passes the request on (an empty result) or refuses it
// with an Error, which the router answers through error_response.
#include "error.hpp"
#include "server/handler.hpp"

namespace tapfold::server {

using Guard = Result<void> (*)(ServerState&, RequestContext&);

// 401 without a valid `bar_session` cookie; otherwise places the caller's Actor in the context.
Result<void> session_guard(ServerState& state, RequestContext& ctx);

// Role gates: 401 when no Actor was placed, 403 when its role is not admitted.
Result<void> require_admin(ServerState& state, RequestContext& ctx);         // ADMIN
Result<void> require_manager(ServerState& state, RequestContext& ctx);       // ADMIN, MANAGER
Result<void> require_staff(ServerState& state, RequestContext& ctx);         // every role but KITCHEN
Result<void> require_ticket_staff(ServerState& state, RequestContext& ctx);  // ADMIN, MANAGER, BARTENDER, KITCHEN
Result<void> require_price_editor(ServerState& state, RequestContext& ctx);  // ADMIN; MANAGER with can_edit_prices

// 423 for the Settings writes, the audit log and the backups while the settings lock holds.
Result<void> settings_lock_guard(ServerState& state, RequestContext& ctx);

}  // namespace tapfold::server
