/*
 * Ties the server information and sharing handlers to the names the route table uses for them.
 */
#include "server/attach.hpp"
#include "server/router.hpp"
#include "server/sharing.hpp"

namespace tapfold::server {

void attach_server(HandlerRegistry& r) {
    r.add("get_server_info", get_server_info);
    r.add("get_sharing_status", get_sharing_status);
    r.add("post_sharing_set", post_sharing_set);
}

}  // namespace tapfold::server
