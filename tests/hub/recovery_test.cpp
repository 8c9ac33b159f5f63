// The staff-login reset pages: only the PC itself may change anything, and a full reset ends
// the Admin's sessions and lets the new PIN sign in.
#include <gtest/gtest.h>

#include "fake_agent.hpp"
#include "hub/recovery.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"

using namespace tapfold;
using test::http_get;
using test::http_json;
using Json = nlohmann::ordered_json;

namespace {

const std::string kNoAgent = "bad request: the Zelwyn connection didn't start on this PC; restart Tapfold";

// Drives the reset pages over HTTP from this machine, which the server takes as the PC itself; the
// posts carry no sign-in. Rows are looked up straight in the server's database.
class Recovery : public ::testing::Test {
protected:
    test::ClientResponse post(const std::string& path, const Json& body = Json::object()) {
        return http_json("POST", hub.url("/auth/recovery" + path), body.dump());
    }
    Json state() { return http_get(hub.url("/auth/recovery")).json(); }
    std::int64_t user(const std::string& name) {
        return hub.server.db.conn()->query_int("SELECT id FROM users WHERE name = ?1", name).value();
    }
    // Counts only entries with no user id, since these pages are used without signing in; an
    // action logged under a user would be missed here and fail the test.
    std::int64_t audit(const std::string& action) {
        return hub.server.db.conn()
            ->query_int("SELECT count(*) FROM audit_log WHERE action = ?1 AND user_name = 'Admin at the PC' "
                        "AND user_id IS NULL",
                        action)
            .value();
    }
    test::HubServer hub;
};

TEST(RecoveryWithoutAgent, NothingIsOfferedAndChangesAreRefused) {
    test::TestServer server;
    EXPECT_EQ(http_get(server.url("/auth/recovery")).body, R"({"available":false,"request":null,"admins":[]})");
    for (const std::string path : {"/request", "/cancel"})
        EXPECT_EQ(error_of(http_json("POST", server.url("/auth/recovery" + path), "{}")), kNoAgent);
    // The PIN's shape is checked before the agent: 12a4 gets the PIN message even with no agent,
    // 1234 passes that check and meets the missing agent.
    EXPECT_EQ(error_of(http_json("POST", server.url("/auth/recovery/reset"), R"({"userId":1,"newPin":"12a4"})")),
              "bad request: the PIN must be 4 digits");
    EXPECT_EQ(error_of(http_json("POST", server.url("/auth/recovery/reset"), R"({"userId":1,"newPin":"1234"})")), kNoAgent);
}

TEST_F(Recovery, OnlyThePcItselfChangesAnythingOrSeesTheCode) {
    ASSERT_EQ(post("/request").status, 200);
    // With a reset ready to use, the refusals below must come from the sender's address, not from
    // there being nothing to reset.
    hub.agent->make_reset_ready();
    server::HttpRequest from_lan;
    // The handlers are called directly with a made-up peer address, as a request sent over HTTP
    // from here would count as the PC's own.
    from_lan.peer_ip = "198.51.100.7";
    for (auto* handler : {&server::api::post_auth_recovery_request, &server::api::post_auth_recovery_cancel}) {
        auto r = (*handler)(*hub.server.state, from_lan);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status(), 403u);
    }
    // The second body isn't valid JSON. It must still give 403, which shows that the address is
    // checked before the body is judged.
    for (const std::string& body : {Json{{"userId", user("Ama")}, {"newPin", "4321"}}.dump(), std::string("{")}) {
        from_lan.body = body;
        from_lan.headers = {{"Content-Type", "application/json"}};
        auto reset = server::api::post_auth_recovery_reset(*hub.server.state, from_lan);
        ASSERT_FALSE(reset);
        EXPECT_EQ(reset.error().status(), 403u);
    }
    EXPECT_EQ(hub.agent->reset_request_view()->state, "ready");  // nothing was used up

    auto seen = server::api::get_auth_recovery(*hub.server.state, from_lan).value();
    // Another device may learn that a reset is ready, but gets neither the code nor the Admins'
    // names; the PC gets both from the same state.
    EXPECT_EQ(seen["request"]["code"], "");
    EXPECT_EQ(seen["request"]["state"], "ready");
    EXPECT_EQ(seen["admins"], Json::array());
    EXPECT_EQ(state()["request"]["code"], "7KQ2-M9XD-4HTR-PZ3A");
    EXPECT_FALSE(state()["admins"].empty());
}

TEST(RecoveryOverTheLan, AnotherDeviceIsTurnedAwayByItsSocketsAddress) {
    using namespace std::chrono_literals;
    const std::string lan_device = "198.51.100.12";  // held by the namespace's loopback interface
    bool ran = test::run_in_new_netns({"link set lo up", "addr add " + lan_device + "/32 dev lo"}, [&] {
        test::HubServer hub;
        hub.server.state->sharing->enabled = true;
        ASSERT_EQ(http_json("POST", hub.url("/auth/recovery/request"), "{}").status, 200);
        auto from_lan = [&](const std::string& head) {
            test::RawConnection device(hub.server.port(), lan_device);
            // The name phones use: the PC's own addresses are read once for the whole process,
            // and this one exists only in the test's network namespace.
            EXPECT_TRUE(device.send(head + "Host: tapfold.local\r\nX-Forwarded-For: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 2\r\nConnection: close\r\n\r\n{}"));
            // The request asks for the connection to close, so the server hanging up marks the
            // answer as complete.
            EXPECT_TRUE(device.closed_by_server(5s));
            return device.received();
        };
        for (const std::string path : {"request", "cancel", "reset"}) {
            const auto answer = from_lan("POST /auth/recovery/" + path + " HTTP/1.1\r\n");
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
            EXPECT_NE(answer.find(R"({"error":"forbidden"})"), std::string::npos) << answer;
        }
        const auto seen = from_lan("GET /auth/recovery HTTP/1.1\r\n");
        EXPECT_TRUE(seen.starts_with("HTTP/1.1 200")) << seen;
        EXPECT_NE(seen.find(R"("request":{"code":"","state":"waiting")"), std::string::npos) << seen;
        // The refused cancel left the request in place.
        EXPECT_EQ(hub.agent->reset_request_view()->state, "waiting");
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't let the test make a network namespace";
}

TEST_F(Recovery, AFullResetEndsTheAdminsSessionsAndTheNewPinSignsIn) {
    EXPECT_EQ(state().dump(), R"({"available":true,"request":null,"admins":[]})");
    // Cancelling with nothing asked for is no error.
    EXPECT_EQ(post("/cancel").body, R"({"available":true,"request":null,"admins":[]})");

    auto asked = post("/request").json();
    EXPECT_EQ(asked["request"]["state"], "waiting");
    EXPECT_EQ(asked["admins"], Json::array());
    // Asking again while a request waits keeps its code rather than making a new one, though both
    // calls are logged.
    EXPECT_EQ(post("/request").json()["request"]["code"], asked["request"]["code"]);
    EXPECT_EQ(audit("recovery.request"), 2);

    const auto ama = user("Ama");
    auto reset = [&](std::int64_t id, const std::string& pin) { return post("/reset", {{"userId", id}, {"newPin", pin}}); };
    EXPECT_EQ(error_of(reset(ama, "4321")), "bad request: Zelwyn hasn't sent the reset yet");
    hub.agent->make_reset_ready();
    // The last one is four Arabic-Indic digits: digits to Unicode, but a PIN takes only ASCII 0 to
    // 9.
    for (const std::string pin : {"12a4", "123", "12345", "\u0661\u0662\u0663\u0664"})
        EXPECT_EQ(error_of(reset(ama, pin)), "bad request: the PIN must be 4 digits") << pin;
    // An account that isn't an Admin's and an id with no account get the same answer.
    EXPECT_EQ(error_of(reset(user("Kofi"), "4321")), "bad request: pick one of the Admin accounts");
    EXPECT_EQ(error_of(reset(999999, "4321")), "bad request: pick one of the Admin accounts");

    auto listed = state()["admins"];
    EXPECT_NE(std::find(listed.begin(), listed.end(), Json{{"id", ama}, {"name", "Ama"}}), listed.end()) << listed.dump();

    // Shows that the cookie works beforehand, so the 401 after the reset is the reset's doing.
    ASSERT_EQ(http_get(hub.url("/api/hub/status"), {hub.admin}).status, 200);
    EXPECT_EQ(reset(ama, "4321").status, 204);
    EXPECT_EQ(hub.agent->reset_saved, true);
    // One entry, although seven attempts were refused above: refusals aren't logged as resets and
    // don't use the reset up.
    EXPECT_EQ(audit("pin.reset"), 1);
    EXPECT_EQ(http_get(hub.url("/api/hub/status"), {hub.admin}).status, 401);
    auto signed_in = http_json("POST", hub.url("/auth/login"), Json{{"userId", ama}, {"pin", "4321"}}.dump());
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;

    EXPECT_EQ(error_of(reset(ama, "1111")), "bad request: This reset has been used already");
    EXPECT_EQ(state()["request"]["state"], "used");
}

}  // namespace
