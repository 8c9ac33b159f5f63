#pragma once
// Plain request and response records: the router, the gates and the handlers see only these,
// never the HTTP library's types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace tapfold::server {

using Json = nlohmann::ordered_json;

struct Header {
    std::string name;  // as sent; compared without regard to case
    std::string value;
};

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::string query;   // after '?', empty when none
    unsigned version = 11;
    std::vector<Header> headers;
    std::string body;
    std::string peer_ip;       // the socket's peer address, never a forwarded header
    std::uint16_t peer_port = 0;

    std::optional<std::string_view> header(std::string_view name) const;
    std::optional<std::string> cookie(std::string_view name) const;
};

struct HttpResponse {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;

    void set_header(std::string name, std::string value);  // replaces a header of that name
    std::optional<std::string_view> header(std::string_view name) const;
};

HttpResponse json_response(unsigned status, const Json& body);
HttpResponse text_response(unsigned status, std::string text);
HttpResponse empty_response(unsigned status);

// The HTTP answer of an application error: its status and {"error": message}. 500 errors
// send "internal server error" (or, when the disk is full, words that say so) and log the cause.
HttpResponse error_response(Error e);

bool iequals(std::string_view a, std::string_view b);

}  // namespace tapfold::server
