/*
 * Wraps the handling of a request in logging and two admission checks. Each layer takes the
 * request and a `next` callback; a gate either returns what `next` answers or refuses without
 * calling it, so nothing further in runs for a refused request. Both gates read names through the
 * same authority parser, and text it can't read never counts as a match. No state is kept between
 * requests.
 */
#include "server/layers.hpp"

#include <charconv>
#include <exception>
#include <optional>

#include "clock.hpp"
#include "log.hpp"
#include "server/own_names.hpp"

namespace tapfold::server {
namespace {

// The version is one number with the minor digit last: 11 gives "HTTP/1.1", 10 gives "HTTP/1.0".
std::string http_version(unsigned v) { return "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10); }

// `host` is a view into the parsed text, so an Authority must not outlive the header it came from.
struct Authority {
    std::string_view host;  // an IPv6 address keeps its brackets
    unsigned port = 80;
};

// "host", "host:port", "[v6]" or "[v6]:port", as the Host header and an origin carry them.
std::optional<Authority> parse_authority(std::string_view text) {
    std::string_view host = text, port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        auto rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so an IPv6 address without brackets is refused: "fe80::1"
        // leaves ":1" as the port, which is no number.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    Authority a{host};
    // No port, or a bare trailing colon as in "pc:", keeps the default 80, so "pc" and "pc:80"
    // compare equal.
    if (!port.empty()) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
        if (ec != std::errc{} || end != port.data() + port.size() || a.port == 0 || a.port > 65535) return std::nullopt;
    }
    return a;
}

// Whether the page that sent the request came from this server under the very name and port
// the request was sent to, whichever name or address that is.
bool same_origin(std::string_view origin, std::optional<std::string_view> host) {
    constexpr std::string_view scheme = "http://";
    if (!host || origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) return false;
    const auto from = parse_authority(origin.substr(scheme.size()));
    const auto to = parse_authority(*host);
    return from && to && iequals(from->host, to->host) && from->port == to->port;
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
        // Turning the exception into an answer here lets the latency and status lines below run
        // for it too.
        res = error_response(Error::internal(req.method + " " + req.path + " threw: " + e.what()));
    } catch (...) {
        res = error_response(Error::internal(req.method + " " + req.path + " threw an exception of unknown type"));
    }
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock::mono_now() - started).count();
    logger->debug("finished processing request latency={} ms status={}", latency, res.status);
    if (res.status >= 500)
        logger->error("response failed status={} latency={} ms method={} uri={}", res.status, latency, req.method, req.target);
    return res;
}

bool host_is_own(const HttpRequest& req) {
    const auto host = req.header("host");
    if (!host) return false;
    const auto authority = parse_authority(*host);
    return authority && is_own_name(authority->host);
}

HttpResponse host_gate(const HttpRequest& req, const std::function<HttpResponse()>& next) {
    if (!host_is_own(req)) {
        log::get("tapfold_lib::server")->debug("refused a request for the host {}", req.header("host").value_or(""));
        return error_response(Error::forbidden());
    }
    return next();
}

HttpResponse cross_site_gate(const HttpRequest& req, const std::function<HttpResponse()>& next) {
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return next();
    auto origin = req.header("origin");
    // A request without an Origin header passes; one with an Origin but no readable Host is
    // refused.
    if (origin && !same_origin(*origin, req.header("host"))) return error_response(Error::forbidden());
    return next();
}

}  // namespace tapfold::server
