#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_hub([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // get_auth_recovery, post_auth_recovery_request, post_auth_recovery_cancel,
    // post_auth_recovery_reset, get_hub_status, post_hub_checkin, post_hub_reconnect, post_hub_help,
    // post_hub_update_install, put_hub_url, post_hub_test, put_hub_enabled, get_hub_fixes,
    // post_hub_fixes_by_id_answer, get_hub_help_log, post_hub_notices_by_id_dismiss.
}

}  // namespace tapfold::server
