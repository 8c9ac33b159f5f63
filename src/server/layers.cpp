#include "server/layers.hpp"

#include <exception>

#include "clock.hpp"
#include "log.hpp"
#include "server/sharing.hpp"
#include "server/state.hpp"

namespace tapfold::server {
namespace {

std::string http_version(unsigned v) { return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10); }

bool is_own_origin(ServerState& state, std::string_view origin) {
    const std::string port = ":" + std::to_string(state.port);
    if (origin == "http://127.0.0.1" + port || origin == "http://localhost" + port) return true;
    std::string_view host = kMdnsHostName;
    while (host.ends_with('.')) host.remove_suffix(1);
    if (origin == "http://" + std::string(host) + port) return true;
    auto lan = local_lan_ip();
    return lan && origin == "http://" + *lan + port;
}

}  // namespace

HttpResponse request_trace(const HttpRequest& req, const std::function<HttpResponse()>& next) {
    auto logger = log::get("http::trace");
    const auto started = clock::mono_now();
    logger->debug("started processing request method={} uri={} version={}", req.method, req.target, http_version(req.version));
    HttpResponse res;
    try {
        res = next();
    } catch (const std::exception& e) {
        logger->error("the request failed method={} uri={}: {}", req.method, req.target, e.what());
        res = error_response(Error::internal(e.what()));
    }
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock::mono_now() - started).count();
    logger->debug("finished processing request latency={} ms status={}", latency, res.status);
    if (res.status >= 500)
        logger->error("response failed status={} latency={} ms method={} uri={}", res.status, latency, req.method, req.target);
    return res;
}

HttpResponse cross_site_gate(ServerState& state, const HttpRequest& req, const std::function<HttpResponse()>& next) {
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return next();
    auto origin = req.header("origin");
    if (origin && !is_own_origin(state, *origin)) return error_response(Error::forbidden());
    return next();
}

}  // namespace tapfold::server
