#pragma once
// A real server with people of every role, signed in through the API, and a monotonic
// clock the test moves by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "clock.hpp"
#include "core/actor.hpp"
#include "support/fake_clock.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

inline constexpr std::int64_t kOwnerId = 1;  // the first account, "Owner", ADMIN
inline const std::string kOwnerPin = "1234";

struct Person {
    std::int64_t id = 0;
    std::string pin;
    std::string cookie;  // "Cookie: bar_session=..." once signed in
};

class AuthTest : public ::testing::Test {
protected:
    TestServer server;
    FakeMonoClock mono;

    // Adds a person straight into the database.
    std::int64_t add_user(const std::string& name, server::Role role, const std::string& pin,
                          bool can_edit_prices = false, bool active = true);
    // Adds a person and signs them in through the API.
    Person add_signed_in(const std::string& name, server::Role role, bool can_edit_prices = false);
    Person owner();

    ClientResponse sign_in(std::int64_t user_id, const std::string& pin);
    ClientResponse get(const std::string& path, const std::string& cookie = {});
    ClientResponse send(const std::string& method, const std::string& path, const std::string& json,
                        const std::string& cookie = {});
    // A GET, or another method with the body {}.
    ClientResponse call(const std::string& method, const std::string& path, const std::string& cookie);

    // A route and, for each caller in turn, whether it passes the route's guards.
    struct RouteAccess {
        std::string method, path;
        std::vector<bool> admitted;
    };
    // Each route answers 401 without a session, then 403 or not for each caller as expected,
    // and is never left unbuilt (501).
    void expect_access(const std::vector<RouteAccess>& routes, const std::vector<std::string>& callers);

    std::int64_t count(const std::string& sql);
    // The audit rows of an area as "action|summary|entity|user name", oldest first.
    std::vector<std::string> audit_rows(const std::string& area);
};

// The "Cookie: ..." header that sends back the session a sign-in answer set.
std::string cookie_from(const ClientResponse& res);
// {"error": text} as the body carries it.
std::string error_body(const std::string& text);
// The message of a refusal, without the "bad request: " that every 400 carries; anything
// but a 400 shows its status and body instead.
inline std::string refusal_text(const ClientResponse& res) {
    const auto body = nlohmann::ordered_json::parse(res.body, nullptr, false);
    if (res.status != 400 || !body.is_object()) return "status " + std::to_string(res.status) + ": " + res.body;
    const std::string text = body.value("error", "");
    const std::string prefix = "bad request: ";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : "no prefix: " + text;
}

}  // namespace tapfold::test
