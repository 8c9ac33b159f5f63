/*
 * Checks which names a request may give as its Host, from the rule itself up to a running server.
 * The first test gives is_own_name a fixed OwnNames, so its results don't depend on the machine.
 * The second reads the names of the machine the test runs on. The third builds Host headers from
 * that same reading and sends them to a server, where a foreign name has to end in 403 on each
 * route.
 */
#include <gtest/gtest.h>

#include "server/own_names.hpp"
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;

TEST(OwnNames, TheNamesAndAddressesOfThisPcOnly) {
    const OwnNames names{"frontdesk-pc", {"venue.example", "lan", "home", "internal", "localdomain"},
                         {"127.0.0.1", "192.168.1.5", "fe80::1", "::1"}};
    // Case and one trailing dot make no difference, and IPv6 addresses come in brackets, as a Host
    // header writes them. They are compared by value: [0:0:0:0:0:0:0:1] is ::1.
    for (std::string own : {"127.0.0.1", "127.8.9.10", "localhost", "LOCALHOST", "localhost.", "[::1]",
                            "[0:0:0:0:0:0:0:1]", "tapfold.local", "Tapfold.Local.", "192.168.1.5", "[fe80::1]",
                            "frontdesk-pc", "FrontDesk-PC", "frontdesk-pc.lan", "frontdesk-pc.home",
                            "frontdesk-pc.internal", "frontdesk-pc.localdomain", "frontdesk-pc.venue.example",
                            "frontdesk-pc.lan.", "frontdesk-pc.local", "FrontDesk-PC.Local."})
        EXPECT_TRUE(is_own_name(own, names)) << own;
    // An own name at the front isn't enough, nor is a domain by itself. Other spellings of the
    // loopback address are refused as well, such as 0x7f.0.0.1, where 0x7f is 127.
    for (std::string other : {"attacker.example", "frontdesk-pc.attacker.example", "frontdesk-pc.lan.attacker.example",
                              "localhost.attacker.example", "tapfold.local.attacker.example", "127.0.0.1.nip.io",
                              "other-pc.lan", "frontdesk-pc2.lan", "other-pc.local", "frontdesk-pc.local.attacker.example", "lan", "192.168.1.6", "[fe80::2]", "[::2]", "[::1",
                              "::1", "2130706433", "0x7f.0.0.1", "example.com", "", ".", "venue.example",
                              "[::ffff:127.0.0.1]"})
        EXPECT_FALSE(is_own_name(other, names)) << other;
    // A host name given with its domain is taken whole, and its first label with the others.
    const OwnNames qualified{"till.venue.example", {"lan"}, {}};
    for (std::string own : {"till.venue.example", "till", "till.lan", "till.local"}) EXPECT_TRUE(is_own_name(own, qualified)) << own;
    // The first label matches, but other.example is neither the host's own domain nor a listed
    // one.
    EXPECT_FALSE(is_own_name("till.other.example", qualified));
}

TEST(OwnNames, ReadFromThisMachine) {
    const auto names = read_own_names();
    EXPECT_FALSE(names.host_name.empty());
    EXPECT_NE(std::ranges::find(names.addresses, "127.0.0.1"), names.addresses.end());
    // Without a second argument the name is judged against this machine's own names.
    EXPECT_TRUE(is_own_name(names.host_name));
    // Cuts the name at its first dot: "till.venue.example" gives "till.lan". Without a dot, find
    // returns npos and substr keeps the whole name.
    EXPECT_TRUE(is_own_name(names.host_name.substr(0, names.host_name.find('.')) + ".lan"));
}

// A page of another site whose name has come to resolve to the PC sends that name as the
// Host of its requests: none of them is served, whatever the path, the origin or the session.
TEST(HostGate, OnlyRequestsForThePcsOwnNamesAreServed) {
    test::TestServer server;
    // With an administrator's session, a 403 can't be put down to a missing sign-in or role.
    const auto admin = test::add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    const auto port = std::to_string(server.port());
    const std::string host = read_own_names().host_name;
    const std::string label = host.substr(0, host.find('.'));
    // One entry has no port, since a Host header may leave it out.
    const std::vector<std::string> own = {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port,
                                          "tapfold.local:" + port, label + ":" + port, label + ".lan:" + port,
                                          label + ".home", label + ".internal:" + port, label + ".localdomain:" + port,
                                          label + ".local:" + port};
    const std::vector<std::string> foreign = {"attacker.example:" + port, "attacker.example",
                                              label + ".attacker.example:" + port, "localhost.attacker.example:" + port,
                                              "127.0.0.1.nip.io:" + port, "203.0.113.9:" + port};
    struct Route {
        std::string method, path, body;
    };
    // Mixes the client's page, public routes and routes for signed-in users, so the gate is shown
    // to stand before them all.
    const std::vector<Route> routes = {
        {"GET", "/", ""},
        {"GET", "/auth/staff", ""},
        {"GET", "/api/users", ""},
        {"GET", "/api/backups", ""},
        {"POST", "/auth/login", R"({"userId":1,"pin":"1234"})"},
        {"POST", "/auth/recovery/request", "{}"},
        {"GET", "/api/server-info", ""},
    };
    for (const auto& r : routes) {
        for (const auto& name : own) {
            SCOPED_TRACE(r.method + " " + r.path + " for " + name);
            // The connection goes to the test server each time; only the Host and Origin headers
            // pretend otherwise.
            const auto res = test::http({r.method, server.url(r.path), r.body,
                                         {"Host: " + name, "Origin: http://" + name, admin,
                                          "Content-Type: application/json"}});
            // Other failures are allowed here, such as a sign-in with a wrong PIN: the test asks
            // only whether the gate let the request through.
            EXPECT_NE(res.status, 403) << res.body;
        }
        for (const auto& name : foreign) {
            SCOPED_TRACE(r.method + " " + r.path + " for " + name);
            // With the origin that name's page sends, and without one.
            for (const std::string& origin : {"Origin: http://" + name, std::string("X-None: 1")}) {
                const auto res = test::http({r.method, server.url(r.path), r.body,
                                             {"Host: " + name, origin, admin, "Content-Type: application/json"}});
                EXPECT_EQ(res.status, 403);
                EXPECT_EQ(res.body, R"({"error":"forbidden"})");
            }
        }
    }
    // A request without a Host is refused too, before its body is read.
    test::RawConnection bare(server.port());
    // The 100 bytes announced are never sent, so a server that read the body first would not
    // answer in time.
    ASSERT_TRUE(bare.send("POST /auth/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n"));
    EXPECT_TRUE(bare.read_until(R"({"error":"forbidden"})", 5s)) << bare.received();
    EXPECT_TRUE(bare.received().starts_with("HTTP/1.1 403")) << bare.received();
}

}  // namespace
}  // namespace tapfold::server
