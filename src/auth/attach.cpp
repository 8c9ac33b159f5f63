/*
 * Binds the names of the sign-in, account, user and security operations to the functions that
 * answer them, in the registry the caller passes in.
 */
#include "auth/lock_routes.hpp"
#include "auth/own_account.hpp"
#include "auth/sign_in.hpp"
#include "auth/users.hpp"
#include "server/attach.hpp"

namespace tapfold::server {

void attach_auth(HandlerRegistry& r) {
    r.add("list_sign_in_users", list_sign_in_users);
    // sign_in takes a PinSource instead of the request, so this wrapper derives one first; the
    // other handlers are registered as they stand.
    r.add("sign_in", [](ServerState& state, const HttpRequest& req, const LoginRequest& input) {
        return sign_in(state, pin_source(req), input);
    });
    r.add("current_user", current_user);
    r.add("sign_out", sign_out);
    r.add("change_own_pin", change_own_pin);
    r.add("get_users", get_users);
    r.add("post_users", post_users);
    r.add("put_users_by_id", put_users_by_id);
    r.add("get_security_status", get_security_status);
    r.add("post_security_unlock", post_security_unlock);
    r.add("post_security_lock", post_security_lock);
    r.add("post_security_pin", post_security_pin);
    r.add("post_security_pin_remove", post_security_pin_remove);
    r.add("post_security_recover", post_security_recover);
}

}  // namespace tapfold::server
