#include "server/static_files.hpp"

#include <algorithm>

#include "server/embedded_files.hpp"

namespace tapfold::server {
namespace {

const EmbeddedFile* find_file(std::string_view path) {
    auto files = embedded_files();
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

std::string_view content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json" || ext == "webmanifest") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

HttpResponse serve_static(const HttpRequest& req) {
    std::string_view path = req.path;
    if ((path.size() >= 4 && path.starts_with("/api")) || path.starts_with("/sync") || path.starts_with("/pairing"))
        return text_response(404, "not found");
    while (path.starts_with('/')) path.remove_prefix(1);

    const EmbeddedFile* file = path.empty() ? nullptr : find_file(path);
    const bool is_index = file == nullptr;
    if (is_index) file = find_file("index.html");
    if (!file) return text_response(500, "the web client build is missing from this program");

    HttpResponse r;
    r.status = 200;
    r.body = std::string(file->data);
    r.headers.push_back({"content-type", std::string(content_type_for(file->path))});
    r.headers.push_back({"cache-control", is_index || file->path == "index.html" ? "no-cache" : "public, max-age=3600"});
    return r;
}

}  // namespace tapfold::server
