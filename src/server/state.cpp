#include "server/state.hpp"

namespace tapfold::server {

std::shared_ptr<ServerState> new_server_state(db::DbPool pool, std::uint16_t port, std::filesystem::path data_dir) {
    auto s = std::make_shared<ServerState>();
    s->pool = std::move(pool);
    s->port = port;
    s->data_dir = std::move(data_dir);
    return s;
}

}  // namespace tapfold::server
