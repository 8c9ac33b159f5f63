/*
 * Binds the hub and account recovery endpoints to the api functions that answer them. attach_hub
 * calls no handler itself and keeps no state: it fills the HandlerRegistry its caller owns. Each
 * key is a plain string that repeats the function's name, so the compiler won't notice when one
 * half of a line is renamed without the other.
 */
#include "hub/hub_routes.hpp"
#include "hub/recovery.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_hub(HandlerRegistry& r) {
    r.add("get_auth_recovery", api::get_auth_recovery);
    r.add("post_auth_recovery_request", api::post_auth_recovery_request);
    r.add("post_auth_recovery_cancel", api::post_auth_recovery_cancel);
    r.add("post_auth_recovery_reset", api::post_auth_recovery_reset);
    r.add("get_hub_status", api::get_hub_status);
    r.add("post_hub_checkin", api::post_hub_checkin);
    r.add("post_hub_reconnect", api::post_hub_reconnect);
    r.add("post_hub_help", api::post_hub_help);
    r.add("post_hub_update_install", api::post_hub_update_install);
    r.add("put_hub_url", api::put_hub_url);
    r.add("post_hub_test", api::post_hub_test);
    r.add("put_hub_enabled", api::put_hub_enabled);
    r.add("get_hub_fixes", api::get_hub_fixes);
    r.add("post_hub_fixes_by_id_answer", api::post_hub_fixes_by_id_answer);
    r.add("get_hub_help_log", api::get_hub_help_log);
    r.add("post_hub_notices_by_id_dismiss", api::post_hub_notices_by_id_dismiss);
}

}  // namespace tapfold::server
