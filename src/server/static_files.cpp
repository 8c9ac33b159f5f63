/*
 * Answers requests from files embedded in the program. serve_static refuses the server's own
 * prefixes, strips leading slashes and looks the rest up with find_asset; a miss falls back to the
 * index page, so client-side routes load the web client. asset_response then derives the MIME type
 * and cache policy from the file's stored name.
 */
#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tapfold::server {
namespace {

constexpr std::string_view kIndex = "index.html";

// Extension to MIME type, without charset parameters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kMimeTypes{{
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
}};

// Uses the text after the last dot, in any letter case: "logo.PNG" gives image/png. Unknown
// extensions, such as "gz" in "a.tar.gz", give application/octet-stream.
std::string_view mime_type_of(std::string_view name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = std::ranges::find(kMimeTypes, std::string_view(ext), &std::pair<std::string_view, std::string_view>::first);
    return it == kMimeTypes.end() ? "application/octet-stream" : it->second;
}

bool is_refused_prefix(std::string_view path) {
    // Plain byte prefixes: /apiary and /synced are refused too.
    return path.starts_with("/api") || path.starts_with("/sync") || path.starts_with("/pairing");
}

}  // namespace

const EmbeddedFile* find_asset(std::string_view name) {
    std::string key(name);
    std::ranges::replace(key, '\\', '/');
    const auto files = embedded_files();
    // The binary search relies on embedded_files() being sorted by path in byte order; an unsorted
    // table would make existing files look missing.
    const auto it = std::ranges::lower_bound(files, std::string_view(key), {}, &EmbeddedFile::path);
    // lower_bound stops at the first path not less than the key, which may be a different file,
    // hence the equality check.
    return it != files.end() && it->path == key ? &*it : nullptr;
}

HttpResponse asset_response(std::string_view name, std::string_view bytes) {
    HttpResponse r;
    r.status = 200;
    r.headers.push_back({"content-type", std::string(mime_type_of(name))});
    // Everything under assets/ carries a content hash in its name; the rest is checked on every load.
    r.headers.push_back({"cache-control", name.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-cache"});
    r.body.assign(bytes);
    return r;
}

HttpResponse serve_static(const HttpRequest& req) {
    std::string_view path = req.path.empty() ? std::string_view("/") : std::string_view(req.path);
    // Comes before the index fallback, so an unknown API path gets a 404 and not a 200 with HTML.
    if (is_refused_prefix(path)) return text_response(404, "not found");
    while (path.starts_with('/')) path.remove_prefix(1);

    if (!path.empty()) {
        // Passes the stored path, not the requested one: its slashes are already normalized, so
        // the "assets/" test for caching works for a request with backslashes too.
        if (const EmbeddedFile* file = find_asset(path)) return asset_response(file->path, file->data);
    }
    // Reached for "/" and for each name without a file. The answer is a 200 marked no-cache, as
    // the index lies outside assets/.
    if (const EmbeddedFile* index = find_asset(kIndex)) return asset_response(index->path, index->data);
    return text_response(500, "the web client is missing from this program: build it (web/) and then the program");
}

}  // namespace tapfold::server
