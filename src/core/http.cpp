#include "core/http.hpp"

#include <algorithm>
#include <cctype>

#include "log.hpp"

namespace tapfold::server {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
    for (const auto& h : headers) {
        if (!iequals(h.name, "cookie")) continue;
        std::string_view rest = h.value;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            auto pair = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            auto eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            auto key = pair.substr(0, eq);
            while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
            if (key != name) continue;
            auto value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return std::nullopt;
}

void HttpResponse::set_header(std::string name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
    headers.push_back({std::move(name), std::move(value)});
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

HttpResponse json_response(unsigned status, const Json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    r.headers.push_back({"content-type", "application/json"});
    return r;
}

HttpResponse text_response(unsigned status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(text);
    r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    return r;
}

HttpResponse empty_response(unsigned status) {
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse error_response(Error e) {
    const unsigned status = e.status();
    std::string message;
    if (status == 500) {
        log::get("tapfold_lib::error")->error("internal error: {}", e.display());
        // Nothing else of a fault's cause reaches the client, but a full disk is named, and
        // where it is: staff can free space there, and nothing works until they do.
        message = e.disk_full() ? e.told() : "internal server error";
    } else {
        message = e.display();
    }
    Json body;
    body["error"] = message;
    return json_response(status, body);
}

}  // namespace tapfold::server
