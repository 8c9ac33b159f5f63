/*
 * Checks that devices on the LAN are admitted only while sharing is on, and that the switch
 * announces and withdraws the mDNS name. Most tests call the router directly through one fixture,
 * which lets them pick the peer address of each request, so a LAN device needs no real socket.
 * What a request did is then read from the status JSON, the shared server state, the fake
 * responder's records and the captured log. Tests that need a known address, or none, run in a
 * fresh network namespace and are skipped where the machine doesn't allow one. One of these runs a
 * real server, because the order of bytes on the connection is what it checks.
 */
#include <gtest/gtest.h>

#include "server/attach.hpp"
#include "server/router.hpp"
#include "server/sharing.hpp"
#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"
#include "support/netns.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;

// Stands in for the mDNS responder: keeps the registrations it was asked for.
struct FakeResponder : MdnsResponder {
    std::mutex mutex;
    std::vector<ServiceInfo> registered;
    int unregistered = 0;
    std::optional<std::string> taken;  // as the responder's thread would set it

    Result<void> register_service(const ServiceInfo& s) override {
        std::lock_guard lock(mutex);
        registered.push_back(s);
        return {};
    }
    // The future is already fulfilled when it is returned, so a caller that waits for the
    // withdrawal doesn't block. The counter goes up even when no entry has that name, so it counts
    // calls, not removed entries.
    Result<std::future<void>> unregister(const std::string& fullname) override {
        std::lock_guard lock(mutex);
        std::erase_if(registered, [&](const ServiceInfo& s) { return s.fullname() == fullname; });
        ++unregistered;
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
    std::optional<std::string> name_taken() const override {
        // The method is const but has to lock. The cast is well defined because the fake itself is
        // created as a non-const object.
        std::lock_guard lock(const_cast<std::mutex&>(mutex));
        return taken;
    }
};

// The router over a real database, called directly with the peer address a test chooses.
struct Sharing {
    explicit Sharing(Result<std::shared_ptr<MdnsResponder>> responder = std::make_shared<FakeResponder>()) {
        // The pointer has to be taken before the responder is moved into the state below. With a
        // failed Result it stays null, so a test that passes an error must not use it.
        if (responder) fake = std::dynamic_pointer_cast<FakeResponder>(*responder);
        state = new_server_state(db.pool, 8150, db.dir.path(), std::move(responder));
        router = build_router(state);
        const auto cookie = test::add_signed_in_user(db.pool, "Ama", "ADMIN");
        // The helper returns a whole header line, while call() adds name and value separately, so
        // the "Cookie: " prefix is cut off here.
        admin = cookie.substr(std::string("Cookie: ").size());
    }

    HttpResponse call(std::string method, std::string target, std::string peer, std::string body = "") {
        HttpRequest req;
        req.method = std::move(method);
        req.target = target;
        // "/a?b=1" gives the path "/a". Without a question mark find() returns npos, and substr()
        // then takes the whole target.
        req.path = target.substr(0, target.find('?'));
        // The peer address is plain data here, which is how a test plays a LAN device. The Host
        // header below stays the same whatever the peer is.
        req.peer_ip = std::move(peer);
        req.headers.push_back({"Host", "127.0.0.1:8150"});
        req.headers.push_back({"Cookie", admin});
        if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
        req.body = std::move(body);
        return router.handle(req);
    }
    // Sent from loopback, because a LAN peer would be refused while sharing is off and could not
    // switch it on.
    HttpResponse set(bool on) { return call("POST", "/sharing/set", "127.0.0.1", on ? R"({"enabled":true})" : R"({"enabled":false})"); }
    Json status() { return Json::parse(call("GET", "/sharing/status", "127.0.0.1").body); }

    // Declared first and so destroyed last, after the state and the router that were built on its
    // pool.
    test::TestDb db;
    std::shared_ptr<FakeResponder> fake;
    std::shared_ptr<ServerState> state;
    RequestService router;
    std::string admin;  // "bar_session=..."
};

TEST(LanGate, OtherDevicesPassOnlyWhileSharingIsOnAndAreCountedForAMinute) {
    // The client count goes by this clock, so the test can move through a minute without sleeping.
    test::FakeMonoClock clock;
    Sharing s;
    auto& sharing = *s.state->sharing;

    // A page, an API route, a sign-in route and the sharing route all get the same 403. It lacks
    // the version header that the admitted replies below carry.
    for (const std::string path : {"/", "/api/server-info", "/auth/staff", "/sharing/status"}) {
        SCOPED_TRACE(path);
        auto res = s.call("GET", path, "192.168.1.20");
        EXPECT_EQ(res.status, 403u);
        EXPECT_EQ(res.body, R"({"error":"forbidden"})");
        EXPECT_FALSE(res.header("x-app-version"));
    }
    // Refused requests leave no trace in the count, although all four came from a LAN address.
    EXPECT_EQ(count_connected_clients(sharing), 0u);

    // Loopback always passes and is never counted.
    for (const std::string peer : {"127.0.0.1", "127.1.2.3", "::1"}) {
        SCOPED_TRACE(peer);
        auto res = s.call("GET", "/api/server-info", peer);
        EXPECT_EQ(res.status, 200u);
        EXPECT_TRUE(res.header("x-app-version"));
    }
    EXPECT_EQ(count_connected_clients(sharing), 0u);

    ASSERT_EQ(s.set(true).status, 200u);
    EXPECT_EQ(s.call("GET", "/api/server-info", "192.168.1.20").status, 200u);
    EXPECT_EQ(s.call("GET", "/", "192.168.1.20").status, 200u);  // two requests, one device
    EXPECT_EQ(s.call("GET", "/", "192.168.1.21").status, 200u);
    EXPECT_EQ(s.status()["connected_clients"], 2);

    // Only .21 is seen again at 30 s, which sets the two devices apart: at 60 s .20 has reached
    // the limit and drops out, while .21 was last seen 30 s ago and stays.
    clock.now += 30s;
    s.call("GET", "/", "192.168.1.21");
    clock.now += 29s;  // .20 last seen 59 s ago
    EXPECT_EQ(count_connected_clients(sharing), 2u);
    clock.now += 1s;  // 60 s
    EXPECT_EQ(count_connected_clients(sharing), 1u);
    EXPECT_EQ(sharing.active_peers.size(), 1u);  // the count itself forgets the device

    // Off again: the very next request from the LAN is refused.
    ASSERT_EQ(s.set(false).status, 200u);
    EXPECT_EQ(s.call("GET", "/api/server-info", "192.168.1.21").status, 403u);
}

TEST(LanGate, ARefusedDeviceIsAnsweredOnItsHeadAndItsBodyIsNeverRead) {
    const std::string lan_device = "198.51.100.11";  // held by the namespace's loopback interface
    // With the address on the loopback interface, the test can connect from it on the same
    // machine, and the server still sees a peer that isn't a loopback address.
    bool ran = test::run_in_new_netns({"link set lo up", "addr add " + lan_device + "/32 dev lo"}, [&] {
        auto calls = std::make_shared<std::atomic<int>>(0);
        HandlerRegistry handlers = attached_handlers();
        // Replaces the sign-in handler with one that only counts its calls, so the test can tell
        // whether a request got as far as a handler.
        handlers.add_bound("sign_in", [calls](ServerState&, RequestContext&) {
            ++*calls;
            return json_response(200, Json::object());
        });
        ServeLimits limits;
        limits.linger = 300ms;
        test::RouterRun server(handlers, limits);
        // The head promises 100 bytes of body and has no closing blank line yet, so that each case
        // can add its own header before ending it.
        const std::string head = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n";

        // Sharing off: the 403 comes while the body is still on its way, and the connection closes.
        for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
            SCOPED_TRACE(expect);
            test::RawConnection device(server.state->port, lan_device);
            // The first case sends one of the 100 promised bytes, the second sends none and waits
            // for a go-ahead. A server that read the body before deciding would answer neither
            // within the 2 s.
            ASSERT_TRUE(device.send(head + expect + "\r\n" + (expect.empty() ? "{" : "")));
            ASSERT_TRUE(device.read_until(R"({"error":"forbidden"})", 2s)) << device.received();
            // The reply has to start with the 403, so no "100 Continue" was sent ahead of it.
            EXPECT_TRUE(device.received().starts_with("HTTP/1.1 403 Forbidden\r\n")) << device.received();
            EXPECT_TRUE(device.closed_by_server(2s));
        }
        EXPECT_EQ(*calls, 0);
        EXPECT_EQ(count_connected_clients(*server.state->sharing), 0u);

        // Sharing on: the go-ahead, then the body reaches the handler.
        server.state->sharing->enabled = true;
        test::RawConnection device(server.state->port, lan_device);
        ASSERT_TRUE(device.send(head + "Expect: 100-continue\r\n\r\n"));
        ASSERT_TRUE(device.read_until("\r\n\r\n", 2s));
        // Comparing everything received shows that the interim reply came alone: the final answer
        // has to wait for the body.
        EXPECT_EQ(device.received(), "HTTP/1.1 100 Continue\r\n\r\n");
        // Exactly the promised length. Spaces will do, since the replaced handler doesn't look at
        // the body.
        ASSERT_TRUE(device.send(std::string(100, ' ')));
        EXPECT_TRUE(device.read_until("HTTP/1.1 200 OK\r\n", 2s)) << device.received();
        EXPECT_EQ(*calls, 1);
        EXPECT_EQ(count_connected_clients(*server.state->sharing), 1u);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

TEST(LanGate, OnlyLoopbackAddressesAreLoopback) {
    for (std::string ip : {"127.0.0.1", "127.1.2.3", "127.255.255.255", "::1"}) EXPECT_TRUE(is_loopback(ip)) << ip;
    for (std::string ip : {"::ffff:127.0.0.1", "128.0.0.1", "192.168.1.20", "0.0.0.0", "::", "", "localhost"})
        EXPECT_FALSE(is_loopback(ip)) << ip;
}

TEST(SharingStatus, HasItsKeysInOrderAndStartsOff) {
    Sharing s;
    auto status = s.status();
    std::vector<std::string> keys;
    for (const auto& [k, v] : status.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "lan_ip", "port", "url", "mdns_url", "connected_clients",
                                              "mdns_name_taken"}));
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["port"], 8150);
    EXPECT_TRUE(status["mdns_url"].is_null());
    EXPECT_EQ(status["connected_clients"], 0);
    // This test runs on the machine's own network, which may or may not have a LAN address, so
    // both outcomes are accepted. The URL must be null exactly when the address is.
    if (auto ip = local_lan_ip()) {
        EXPECT_EQ(status["lan_ip"], *ip);
        EXPECT_EQ(status["url"], "http://" + *ip + ":8150");
    } else {
        EXPECT_TRUE(status["lan_ip"].is_null());
        EXPECT_TRUE(status["url"].is_null());
    }
}

TEST(SharingSet, AnnouncesOnTheLanAddressOnceAndWithdraws) {
    bool ran = test::run_in_new_netns(test::lan_net(), [] {
        test::LogCapture logs("tapfold_lib::server::sharing");
        Sharing s;
        EXPECT_EQ(local_lan_ip(), "198.51.100.10");

        ASSERT_EQ(s.set(true).status, 200u);
        auto status = Json::parse(s.set(true).body);  // on twice: withdrawn, then announced again
        EXPECT_EQ(status["enabled"], true);
        EXPECT_EQ(status["lan_ip"], "198.51.100.10");
        EXPECT_EQ(status["url"], "http://198.51.100.10:8150");
        EXPECT_EQ(status["mdns_url"], "http://tapfold.local:8150");
        // Two switch-ons leave one registration, because the second withdraws the first before it
        // registers again.
        ASSERT_EQ(s.fake->registered.size(), 1u);
        const auto& svc = s.fake->registered[0];
        EXPECT_EQ(svc.fullname(), "tapfold._http._tcp.local.");
        EXPECT_EQ(svc.host, "tapfold.local.");
        EXPECT_EQ(svc.ipv4, "198.51.100.10");
        EXPECT_EQ(svc.port, 8150);
        EXPECT_EQ(mdns_host(*s.state->sharing), "tapfold.local");

        // find() gives a position, so the comparisons below check the order as well as the
        // presence: advertised, stopped, advertised again.
        const auto first = logs.find("advertising http://tapfold.local:8150 via mDNS (198.51.100.10)");
        const auto stopped = logs.find("stopped advertising tapfold.local via mDNS");
        EXPECT_GE(first, 0);
        EXPECT_GT(stopped, first);
        EXPECT_GT(logs.find("advertising http://tapfold.local:8150", stopped + 1), stopped);
        EXPECT_EQ(logs.count("LAN sharing toggled enabled=true"), 2u);

        status = Json::parse(s.set(false).body);
        EXPECT_EQ(status["enabled"], false);
        EXPECT_TRUE(status["mdns_url"].is_null());
        EXPECT_TRUE(s.fake->registered.empty());
        // One withdrawal came from the second switch-on and one from the switch-off.
        EXPECT_EQ(s.fake->unregistered, 2);

        // Off while off: only the toggle line.
        const auto before = logs.lines().size();
        s.set(false);
        auto after = logs.lines();
        // Exactly one more line means that no "stopped advertising" was logged, since there was
        // nothing to withdraw.
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_NE(after.back().find("info tapfold_lib::server::sharing: LAN sharing toggled enabled=false"), std::string::npos);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// Another device answering for the announced name is shown on the PC: the network settings
// name it and stop offering the name, and the server information the window reads names it.
TEST(SharingSet, AnotherDeviceAnsweringForTheNameIsShownOnThePc) {
    bool ran = test::run_in_new_netns(test::lan_net(), [] {
        Sharing s;
        ASSERT_EQ(s.set(true).status, 200u);
        const auto server_info = [&] { return Json::parse(s.call("GET", "/api/server-info", "127.0.0.1").body); };
        EXPECT_TRUE(s.status()["mdns_name_taken"].is_null());
        EXPECT_TRUE(server_info()["lanNameTaken"].is_null());

        {
            // name_taken() locks the same mutex, which isn't recursive, so the lock has to end
            // with this block, before the status is asked for.
            std::lock_guard lock(s.fake->mutex);
            s.fake->taken = "tapfold.local.";
        }
        auto status = s.status();
        // The responder reports the name with its final dot, and the status shows it without. Only
        // the mDNS URL is dropped; the one by address still works for devices and stays.
        EXPECT_EQ(status["mdns_name_taken"], "tapfold.local");
        EXPECT_TRUE(status["mdns_url"].is_null());
        EXPECT_EQ(status["url"], "http://198.51.100.10:8150");
        EXPECT_EQ(server_info()["lanNameTaken"], "tapfold.local");

        // Nothing announced, nothing to warn of.
        status = Json::parse(s.set(false).body);
        EXPECT_TRUE(status["mdns_name_taken"].is_null());
        EXPECT_TRUE(server_info()["lanNameTaken"].is_null());
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

TEST(SharingSet, WithoutANetworkSharingStillSwitchesOn) {
    // With only loopback up there is no LAN address, so neither URL can be built and nothing is
    // registered, yet the switch itself still goes on.
    bool ran = test::run_in_new_netns({"link set lo up"}, [] {
        test::LogCapture logs("tapfold_lib::server::sharing");
        Sharing s;
        auto status = Json::parse(s.set(true).body);
        EXPECT_EQ(status["enabled"], true);
        EXPECT_TRUE(status["lan_ip"].is_null());
        EXPECT_TRUE(status["url"].is_null());
        EXPECT_TRUE(status["mdns_url"].is_null());
        EXPECT_EQ(logs.count("warning tapfold_lib::server::sharing: no LAN IPv4 address detected \u2014 skipping tapfold.local advertisement"), 1u);
        EXPECT_TRUE(s.fake->registered.empty());
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

TEST(SharingSet, WithoutAResponderDevicesAreAdmittedByAddress) {
    test::LogCapture logs("tapfold_lib::server::sharing");
    // The failure is logged while the fixture is being built, so the log capture has to exist
    // before it.
    Sharing s(fail(Error::io("bind to port 5353: Address already in use")));
    EXPECT_EQ(logs.count("mDNS responder failed to start: io error: bind to port 5353: Address already in use \u2014 tapfold.local "
                         "won't resolve, but sharing by IP still works"),
              1u);
    auto status = Json::parse(s.set(true).body);
    EXPECT_EQ(status["enabled"], true);
    EXPECT_TRUE(status["mdns_url"].is_null());
    EXPECT_EQ(s.call("GET", "/", "192.168.1.30").status, 200u);
    EXPECT_EQ(s.status()["connected_clients"], 1);
}

TEST(SharingSet, BodiesThatDontFitLeaveTheSwitchAlone) {
    Sharing s;
    struct Case {
        std::string body;
        unsigned status;
    };
    // 400 is for text that isn't complete JSON. 422 is for valid JSON of the wrong shape: a string
    // for the boolean, a missing key, a repeated key even with equal values, or no object at all.
    for (const auto& c : std::vector<Case>{{R"({"enabled":"true"})", 422},
                                           {R"({})", 422},
                                           {R"({"enabled":true,"enabled":true})", 422},
                                           {R"("x")", 422},
                                           {R"({"enabled":)", 400}}) {
        SCOPED_TRACE(c.body);
        auto res = s.call("POST", "/sharing/set", "127.0.0.1", c.body);
        EXPECT_EQ(res.status, c.status);
        EXPECT_FALSE(s.state->sharing->enabled);
    }
    auto named = s.call("POST", "/sharing/set", "127.0.0.1", R"([true])");
    EXPECT_NE(named.body.find("SetSharingRequest"), std::string::npos) << named.body;
    // An unknown key is ignored and doesn't cause a refusal, so this body does switch sharing on.
    auto extra = s.call("POST", "/sharing/set", "127.0.0.1", R"({"enabled":true,"colour":"red"})");
    EXPECT_EQ(extra.status, 200u);
    EXPECT_TRUE(s.state->sharing->enabled);
}

}  // namespace
}  // namespace tapfold::server
