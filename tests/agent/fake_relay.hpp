#pragma once
// A relay on 127.0.0.1 for the agent's tests: it answers each request from a script (or with
// a plain acceptance), keeps what it received, and has every check-in signature checked by an
// Ed25519 implementation that is not the program's.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tapfold::test {

struct RelayRequest {
    std::string path;
    std::string install;    // X-Install
    std::string signature;  // X-Signature
    std::string body;
    std::vector<std::string> header_order;  // names as received
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct RelayAnswer {
    int status = 200;
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Blanks sent after the body, a megabyte at a time, so a huge reply costs the relay little.
    std::size_t padding = 0;
    // Whether the head announces the length; without it the body ends when the connection does.
    bool length = true;
};

class FakeRelay {
public:
    FakeRelay();
    ~FakeRelay();
    std::string url() const;  // http://127.0.0.1:port

    // The next answers to a path ("/v1/register" or "/v1/checkin"), in order; afterwards an
    // acceptance.
    void script(const std::string& path, RelayAnswer answer);
    // The Date header's Unix time for every reply; none sends no Date.
    void set_date(std::optional<std::int64_t> unix_seconds);

    std::vector<RelayRequest> requests() const;
    std::vector<RelayRequest> checkins() const;
    // Every check-in's signature, checked against the key its install registered; true when all
    // pass and there was at least one.
    bool signatures_verify() const;
    // Bytes of padding the agent took before it hung up.
    std::uint64_t padding_sent() const { return padding_sent_; }

private:
    void serve();
    RelayAnswer answer_for(const std::string& path);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<RelayAnswer>> scripts_;
    std::vector<RelayRequest> requests_;
    std::optional<std::int64_t> date_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> padding_sent_{0};
    std::thread thread_;
};

// Checks signatures of bodies with the independent verifier: each is (public key, body,
// signature), the key and signature in base64url.
bool verify_independently(const std::vector<std::tuple<std::string, std::string, std::string>>& signed_bodies);

}  // namespace tapfold::test
