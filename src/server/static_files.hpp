#pragma once
#include <string_view>

#include "core/http.hpp"
#include "server/embedded_files.hpp"

namespace tapfold::server {

// The router's fallback: the web client's files, and its index page for every client route.
// Paths under /api, /sync and /pairing are refused with 404.
HttpResponse serve_static(const HttpRequest& req);

// The embedded file of that name ("\" counts as "/"), or null. Exact, case-sensitive match.
const EmbeddedFile* find_asset(std::string_view name);

// The 200 answer for one file: its MIME type and cache policy, and its bytes.
HttpResponse asset_response(std::string_view name, std::string_view bytes);

}  // namespace tapfold::server
