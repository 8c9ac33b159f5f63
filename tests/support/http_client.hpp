#pragma once
// A small blocking HTTP client for tests, on libcurl.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tapfold::test {

struct ClientResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool has_header(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const;
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    // A limit, never a wait: it covers the slowest answers (a backup copied under a password
    // derives its key the full way) on a busy machine.
    long timeout_ms = 120'000;
};

// The "error" member of a JSON answer; empty when it has none.
inline std::string error_of(const ClientResponse& r) { return r.json().value("error", std::string()); }

ClientResponse http(const ClientRequest& req);
ClientResponse http_get(const std::string& url, std::vector<std::string> headers = {});
// POSTs/PUTs a JSON body with the JSON content type.
ClientResponse http_json(const std::string& method, const std::string& url, const std::string& body,
                         std::vector<std::string> headers = {});

}  // namespace tapfold::test
