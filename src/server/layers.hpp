#pragma once
// Whole-server layers of the router besides the LAN gate (sharing.hpp) and the upkeep gate
// (upkeep.hpp).
#include <functional>

#include "core/http.hpp"

namespace tapfold::server {

// DEBUG lines when a request starts (method, URI, HTTP version) and when its answer goes
// (status, latency); an ERROR line for a 5xx answer, and a 500 when the service throws anything.
// Bodies and cookies are never logged: they carry PINs and session tokens.
HttpResponse request_trace(const HttpRequest& req, const std::function<HttpResponse()>& next);

// A request whose Host header is missing or names something other than this PC (own_names)
// gets 403 {"error":"forbidden"}, on every path: no page of another site, whatever its name
// resolves to, is served or answered.
HttpResponse host_gate(const HttpRequest& req, const std::function<HttpResponse()>& next);
bool host_is_own(const HttpRequest& req);

// A request that changes state (any method but GET, HEAD and OPTIONS) whose Origin is not the
// http origin of its own Host header (same name, same port; "null" included) gets 403:
// browsers send Origin with such requests, so another site's page can't make a browser on the
// LAN act for its signed-in user, while a page opened by any of the PC's names or addresses can.
HttpResponse cross_site_gate(const HttpRequest& req, const std::function<HttpResponse()>& next);

}  // namespace tapfold::server
