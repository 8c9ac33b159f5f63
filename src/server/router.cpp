#include "server/router.hpp"

#include "server/static_files.hpp"

namespace tapfold::server {

Json get_server_info(const ServerState& state) {
    Json j;
    j["port"] = state.port;
    j["version"] = kAppVersion;
    return j;
}

RequestHandler build_router(std::shared_ptr<ServerState> state) {
    return [state](HttpRequest& req) {
        HttpResponse res;
        if (req.path == "/api/server-info") {
            res = req.method == "GET" ? json_response(200, get_server_info(*state)) : text_response(405, "method not allowed");
            if (res.status == 405) res.set_header("allow", "GET,HEAD");
        } else {
            res = serve_static(req);
        }
        res.set_header("x-app-version", kAppVersion);
        return res;
    };
}

}  // namespace tapfold::server
