#pragma once
// The request-handling service of the LAN server: the whole-server layers, then the route of
// the path with its group's guards and its handler, or the web client's files.
#include <memory>

#include "server/handler.hpp"
#include "server/http_server.hpp"
#include "server/state.hpp"

namespace tapfold::server {

// The application version, also sent as the x-app-version header.
inline constexpr const char* kAppVersion = TAPFOLD_VERSION;
// The largest body of a request to a public route or to the client's files.
inline constexpr std::size_t kPublicBodyLimit = 8 * 1024;

// With every handler that the areas have attached (attach/attach.hpp). The LAN gate also
// screens each request on its head; server information, the client's files and the router's own
// refusals are answered on the I/O thread, everything else on the handler lane of its method.
RequestService build_router(std::shared_ptr<ServerState> state);
// With the given handlers; a route whose handler is missing answers 501.
RequestService build_router(std::shared_ptr<ServerState> state, const HandlerRegistry& handlers);

// GET /api/server-info: {"port": ..., "version": ..., "maker": {"name", "phone", "email", "web"},
// "lanNameTaken": the announced name another device answers for, or null}.
Json get_server_info(ServerState& state);

// Sets x-app-version, replacing any value already there.
void add_app_version(HttpResponse& res);

}  // namespace tapfold::server
