#include "server/attach/attach.hpp"

namespace tapfold::server {

void attach_auth([[maybe_unused]] HandlerRegistry& r) {
    // Handlers of this area, by route-table name:
    // list_sign_in_users, sign_in, current_user, sign_out, change_own_pin, get_users, post_users,
    // put_users_by_id, get_security_status, post_security_unlock, post_security_lock,
    // post_security_pin, post_security_pin_remove, post_security_recover.
}

}  // namespace tapfold::server
