#pragma once
#include "server/http.hpp"

namespace tapfold::server {

// The router's fallback: the web client's files, and its index page for client routes.
HttpResponse serve_static(const HttpRequest& req);

}  // namespace tapfold::server
