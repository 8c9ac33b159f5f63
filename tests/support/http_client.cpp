/*
 * Performs each request as one blocking libcurl transfer on a fresh handle and gathers status,
 * headers and body into a ClientResponse. http_get and http_json only fill in a ClientRequest and
 * pass it to http, where libcurl calls on_body and on_header during curl_easy_perform to fill the
 * response. A failed transfer doesn't throw; it shows as a negative status.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace tapfold::test {
namespace {

size_t on_body(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // Any other count than the one handed in makes libcurl abort the transfer.
    return size * n;
}

// Gets one header line per call: "Set-Cookie: a=1\r\n" is stored as "a=1" under "set-cookie". The
// status line and the closing blank line have no colon and are passed over.
size_t on_header(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        auto& headers = *static_cast<std::map<std::string, std::string>*>(out);
        // A repeated header is joined into one value: "a" then "b" gives "a, b".
        if (headers.contains(name)) headers[name] += ", " + value;
        else headers[name] = value;
    }
    return size * n;
}

}  // namespace

// The lookup is exact, so the name must be given in lower case. A missing header and an empty one
// both answer an empty string.
std::string ClientResponse::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string{} : it->second;
}

ClientResponse http(const ClientRequest& req) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    ClientResponse res;
    curl_slist* list = nullptr;
    for (const auto& h : req.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.timeout_ms);
    if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
        // libcurl keeps only the pointer, so the body must outlive the transfer; the explicit size
        // lets it hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    // A name with no value removes the header libcurl would add by itself for larger bodies, so it
    // doesn't pause for a 100 Continue.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &res.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &res.headers);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &res.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // A time-out, CURLE_OPERATION_TIMEDOUT (28), becomes -28; headers or body received before the
    // failure stay in the response.
    if (rc != CURLE_OK) res.status = -static_cast<long>(rc);  // negative: no answer
    return res;
}

ClientResponse http_get(const std::string& url, std::vector<std::string> headers) {
    return http({"GET", url, {}, std::move(headers)});
}

ClientResponse http_json(const std::string& method, const std::string& url, const std::string& body,
                         std::vector<std::string> headers) {
    headers.push_back("Content-Type: application/json");
    return http({method, url, body, std::move(headers)});
}

}  // namespace tapfold::test
