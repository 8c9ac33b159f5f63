#pragma once
#include <memory>

#include "server/http_server.hpp"
#include "server/state.hpp"

namespace tapfold::server {

// The whole request-handling service of one server run over the shared state.
RequestHandler build_router(std::shared_ptr<ServerState> state);

// GET /api/server-info: {"port": ..., "version": ...}.
Json get_server_info(const ServerState& state);

// The application version, also sent as the x-app-version header.
inline constexpr const char* kAppVersion = TAPFOLD_VERSION;

}  // namespace tapfold::server
