// One server run on its own: its stop, its deadlines and its caps on open connections.
#include <gtest/gtest.h>

#include <future>

#include "server/router.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/raw_connection.hpp"
#include "support/server_runs.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::http_get;
using test::RawConnection;

TEST(ServerRun, IdleAndStalledConnectionsDontHoldTheStopPastItsBound) {
    ServeLimits limits;
    limits.drain_limit = 300ms;
    test::PlainRun server(limits);
    RawConnection idle(server.port);
    RawConnection stalled(server.port);
    ASSERT_TRUE(stalled.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0123456789"));
    ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 2 && server.run->busy_connections() == 1; }));

    auto stopped = std::async(std::launch::async, [&] {
        server.run->shutdown();
        server.run->wait();
    });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(idle.closed_by_server(1s));
    EXPECT_TRUE(stalled.closed_by_server(1s));
}

TEST(ServerRun, StopAndWaitMayComeFromSeveralThreadsAtOnce) {
    ServeLimits limits;
    limits.drain_limit = 200ms;
    test::PlainRun server(limits);
    RawConnection stalled(server.port);
    ASSERT_TRUE(stalled.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0"));
    ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == 1; }));

    std::vector<std::future<void>> stoppers;
    for (int i = 0; i < 4; ++i)
        stoppers.push_back(std::async(std::launch::async, [&] {
            server.run->shutdown();
            server.run->wait();
            server.run->wait();
        }));
    for (auto& s : stoppers) EXPECT_EQ(s.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(server.run->open_connections(), 0u);
    EXPECT_TRUE(stalled.closed_by_server(1s));
}

TEST(ServerRun, ARequestThatDoesntArriveInTimeIsClosedAtItsDeadline) {
    ServeLimits limits;
    limits.first_head_timeout = 300ms;
    limits.request_timeout = 300ms;
    test::Echo counting;
    test::PlainRun server(limits, counting.service());
    struct Case {
        std::string what;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"nothing at all", ""},
        {"half a head", "GET / HTTP/1.1\r\nHost: a\r\n"},
        {"a head and one byte of its body", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0"},
        {"a chunked body without its end", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        RawConnection conn(server.port);
        ASSERT_TRUE(conn.send(c.sent));
        EXPECT_TRUE(conn.closed_by_server(5s));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
        EXPECT_EQ(conn.received(), "");
    }

    // A body that trickles in byte by byte has the same one deadline, not one per byte.
    RawConnection trickle(server.port);
    ASSERT_TRUE(trickle.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
    bool closed = false;
    // One deadline per byte would never close it: each byte comes well within 300 ms.
    for (int i = 0; i < 100 && !closed; ++i) closed = !trickle.send("x") || trickle.closed_by_server(50ms);
    EXPECT_TRUE(closed);
    EXPECT_EQ(*counting.calls, 0);
    EXPECT_TRUE(eventually([&] { return server.run->open_connections() == 0; }));

    // A keep-alive connection is closed a deadline after its last answer.
    RawConnection kept(server.port);
    ASSERT_TRUE(kept.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(kept.read_until("/one", 2s));
    EXPECT_TRUE(kept.closed_by_server(5s));
}

// A device that opens connections and sends nothing holds each for a few seconds at most,
// while a connection that has been answered may wait for its next request much longer.
TEST(ServerRun, ANewConnectionHasAShortDeadlineForItsFirstHead) {
    ServeLimits limits;
    limits.first_head_timeout = 300ms;
    limits.request_timeout = 30s;
    test::PlainRun server(limits);
    for (const std::string sent : {"", "GET / HTTP/1.1\r\nHost: a\r\n"}) {
        SCOPED_TRACE(sent);
        const auto started = std::chrono::steady_clock::now();
        RawConnection silent(server.port);
        ASSERT_TRUE(silent.send(sent));
        EXPECT_TRUE(silent.closed_by_server(15s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);  // the request deadline would be 30 s
    }
    RawConnection kept(server.port);
    ASSERT_TRUE(kept.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(kept.read_until("/one", 5s));
    EXPECT_FALSE(kept.closed_by_server(1s));  // more than three first-head deadlines
    ASSERT_TRUE(kept.send("GET /two HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(kept.read_until("/two", 5s));
}

TEST(ServerRun, AnAnswerTheClientLeavesUnreadIsClosedAtItsDeadline) {
    ServeLimits limits;
    limits.request_timeout = 300ms;
    // More than the two sockets' buffers hold, so the write stalls.
    test::PlainRun server(limits, {.handle = [](HttpRequest&) { return text_response(200, std::string(64 << 20, 'x')); }});
    RawConnection reader(server.port);
    ASSERT_TRUE(reader.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == 1; }));
    EXPECT_TRUE(eventually([&] { return server.run->open_connections() == 0; }, 5s));
}

TEST(ServerRun, ConnectionsPastTheCapOfTheirAddressAreClosedAndOthersAreServed) {
    // A device's address, held by this namespace's loopback interface.
    const std::string device = "198.51.100.21";
    bool ran = test::run_in_new_netns({"link set lo up", "addr add " + device + "/32 dev lo"}, [&] {
        ServeLimits limits;
        limits.max_connections_per_address = 3;
        test::RouterRun server(limits);
        server.state->sharing->enabled = true;
        // Staff are signed in on the device: its requests under way are their own work.
        note_signed_in(server.state->signed_in_addresses, device, clock::mono_now());
        // The phone's two connections count toward the total until the server has seen them
        // close; the flood fills what is left of its share then.
        ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 0; }));

        std::vector<std::unique_ptr<RawConnection>> flood;
        for (int i = 0; i < 3; ++i) flood.push_back(std::make_unique<RawConnection>(server.state->port, device));
        ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 3; }));

        // All three wait for a request: the one that has waited longest makes room.
        auto newest = std::make_unique<RawConnection>(server.state->port, device);
        ASSERT_TRUE(newest->send("GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_TRUE(newest->read_until("HTTP/1.1 200 OK", 5s)) << newest->received();
        EXPECT_TRUE(flood.front()->closed_by_server(5s));
        flood.erase(flood.begin());
        flood.push_back(std::move(newest));

        // Three with a request under way on a device staff are signed in on: none can be
        // closed for room, so a fourth is refused.
        for (auto& c : flood) {
            ASSERT_TRUE(c->send("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"));
        }
        ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == 3; }));
        RawConnection one_more(server.state->port, device);
        ASSERT_TRUE(one_more.connected());  // the system took it; the server closes it unread
        EXPECT_TRUE(one_more.closed_by_server(5s));
        EXPECT_EQ(one_more.received(), "");

        // The PC's own window is still served, however many connections it opens.
        std::vector<std::unique_ptr<RawConnection>> own;
        for (int i = 0; i < 5; ++i) own.push_back(std::make_unique<RawConnection>(server.state->port));
        EXPECT_EQ(http_get(server.url("/api/server-info")).status, 200);

        // A closed connection makes room again.
        flood.pop_back();
        ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 2 + own.size(); }));
        RawConnection again(server.state->port, device);
        ASSERT_TRUE(again.send("GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_TRUE(again.read_until("HTTP/1.1 200 OK", 2s)) << again.received();
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

TEST(ServerRun, AtTheOverallCapIdleConnectionsMakeRoomAndPastThatOnlyThePcIsLetIn) {
    // Other devices' addresses, held by this namespace's loopback interface.
    std::vector<std::string> net = {"link set lo up"};
    const std::vector<std::string> devices = {"198.51.100.11", "198.51.100.12", "198.51.100.13"};
    for (const auto& ip : devices) net.push_back("addr add " + ip + "/32 dev lo");
    bool ran = test::run_in_new_netns(net, [&] {
        ServeLimits limits;
        limits.max_connections = 4;
        limits.max_connections_per_address = 2;
        limits.kept_for_signed_in = 0;
        // Staff are signed in on every device: a request under way there is their own work.
        auto service = test::Echo().service();
        service.signed_in = [](std::string_view) { return true; };
        test::PlainRun server(limits, service);
        std::vector<std::unique_ptr<RawConnection>> open;
        for (int i = 0; i < 4; ++i) open.push_back(std::make_unique<RawConnection>(server.port, devices[i / 2]));
        ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 4; }));

        // Every one waits for a request: the one that has waited longest goes.
        auto third_device = std::make_unique<RawConnection>(server.port, devices[2]);
        ASSERT_TRUE(third_device->send("GET /first HTTP/1.1\r\nHost: a\r\n\r\n"));
        EXPECT_TRUE(third_device->read_until("/first", 5s)) << third_device->received();
        EXPECT_TRUE(open.front()->closed_by_server(5s));
        open.erase(open.begin());
        open.push_back(std::move(third_device));

        // Every one has a request under way: a newcomer from the network is refused.
        for (auto& c : open) ASSERT_TRUE(c->send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
        ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == 4; }));
        RawConnection refused(server.port, devices[2]);
        EXPECT_TRUE(refused.closed_by_server(5s));
        EXPECT_EQ(refused.received(), "");

        auto own = http_get(server.url("/api/server-info"));
        EXPECT_EQ(own.status, 200);
        EXPECT_EQ(own.body, "/api/server-info");
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// Eight addresses take every connection they can and hold each with a request that never
// ends; a phone on a ninth address, signed in before, is still answered, and so is the PC.
TEST(ServerRun, DevicesNobodySignedInOnCantCrowdOutASignedInPhone) {
    std::vector<std::string> net = {"link set lo up"};
    std::vector<std::string> hostile;
    for (int i = 1; i <= 8; ++i) hostile.push_back("198.51.100." + std::to_string(20 + i));
    const std::string phone = "198.51.100.40";
    for (const auto& ip : hostile) net.push_back("addr add " + ip + "/32 dev lo");
    net.push_back("addr add " + phone + "/32 dev lo");
    bool ran = test::run_in_new_netns(net, [&] {
        // Caps lowered for the test: eight addresses at their own cap would fill the total.
        ServeLimits limits;
        limits.max_connections = 26;
        limits.max_connections_per_address = 4;
        limits.kept_for_signed_in = 7;
        // The flood keeps its places until the test ends: a phone let in only when one of them
        // timed out is never answered.
        limits.first_head_timeout = 10min;
        limits.request_timeout = 10min;
        test::RouterRun server(limits);
        server.state->sharing->enabled = true;
        const auto ask = [&](const std::string& request, std::string_view answer) {
            RawConnection c(server.state->port, phone);
            const auto started = std::chrono::steady_clock::now();
            const bool answered = c.send(request) && c.read_until(answer, 2min);
            return std::pair{answered ? c.received() : "", std::chrono::steady_clock::now() - started};
        };
        const std::string login = R"({"userId":1,"pin":"1234"})";
        const std::string signed_in =
            ask("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(login.size()) + "\r\n\r\n" + login,
                "\"role\"")
                .first;
        const auto at = signed_in.find("bar_session=");
        ASSERT_NE(at, std::string::npos) << signed_in;
        const std::string cookie = signed_in.substr(at, signed_in.find(';', at) - at);
        const std::string me = "GET /auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
        const auto [before, baseline] = ask(me, "\"name\"");
        ASSERT_NE(before.find("200 OK"), std::string::npos) << before;

        // The phone's two connections count toward the total until the server has seen them
        // close; the flood fills what is left of its share then.
        ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 0; }));

        std::vector<std::unique_ptr<RawConnection>> flood;
        for (std::size_t round = 0; round < limits.max_connections_per_address + 1; ++round)
            for (const auto& ip : hostile) {
                auto c = std::make_unique<RawConnection>(server.state->port, ip);
                c->send("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{");
                flood.push_back(std::move(c));
            }
        const std::size_t held = limits.max_connections - limits.kept_for_signed_in;
        ASSERT_TRUE(eventually([&] { return server.run->busy_connections() >= held; }))
            << server.run->busy_connections() << " busy of " << server.run->open_connections() << " open";

        const auto [during, took] = ask(me, "\"name\"");
        EXPECT_NE(during.find("200 OK"), std::string::npos) << during;
        std::printf("signed-in phone during the flood: answered in %.1f ms (%.1f ms before it)\n",
                    std::chrono::duration<double, std::milli>(took).count(),
                    std::chrono::duration<double, std::milli>(baseline).count());
        EXPECT_TRUE(eventually([&] { return server.run->busy_connections() == held; }));
        EXPECT_EQ(http_get(server.url("/api/server-info")).status, 200);
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// A device nobody is signed in on gets one deadline for its whole first request: a head
// followed by a body that never comes is closed as soon as silence would be. Where staff are
// signed in, a body keeps its own, longer deadline.
TEST(ServerRun, AStrangersFirstRequestHasOneDeadlineForHeadAndBody) {
    const std::string stranger = "198.51.100.31", staff = "198.51.100.32";
    bool ran = test::run_in_new_netns(
        {"link set lo up", "addr add " + stranger + "/32 dev lo", "addr add " + staff + "/32 dev lo"}, [&] {
            ServeLimits limits;
            limits.first_head_timeout = 300ms;
            limits.request_timeout = std::chrono::hours(1);
            auto service = test::Echo().service();
            service.signed_in = [staff](std::string_view address) { return address == staff; };
            test::PlainRun server(limits, service);
            const std::string stalled = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0";

            RawConnection from_stranger(server.port, stranger);
            ASSERT_TRUE(from_stranger.send(stalled));
            EXPECT_TRUE(from_stranger.closed_by_server(std::chrono::minutes(2)));
            EXPECT_EQ(from_stranger.received(), "");

            RawConnection from_staff(server.port, staff);
            ASSERT_TRUE(from_staff.send(stalled));
            EXPECT_FALSE(from_staff.closed_by_server(1s));  // more than three first-request deadlines
            ASSERT_TRUE(from_staff.send(std::string(99, 'x')));
            EXPECT_TRUE(from_staff.read_until("HTTP/1.1 200 OK", std::chrono::minutes(2))) << from_staff.received();
        });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

// Six guest addresses hold every connection the network's devices without staff may have, each
// with a sign-in whose body never comes. New phones, nobody signed in on them yet, still get
// the staff list and sign in, every time they try.
TEST(ServerRun, NewPhonesGetInPastAFloodOfSignInsWhoseBodiesNeverCome) {
    std::vector<std::string> net = {"link set lo up"};
    std::vector<std::string> guests, phones;
    for (int i = 1; i <= 6; ++i) guests.push_back("198.51.100." + std::to_string(50 + i));
    for (int i = 1; i <= 3; ++i) phones.push_back("198.51.100." + std::to_string(70 + i));
    for (const auto& ip : guests) net.push_back("addr add " + ip + "/32 dev lo");
    for (const auto& ip : phones) net.push_back("addr add " + ip + "/32 dev lo");
    struct Flood {
        std::string what;
        std::size_t announced;  // the body length each guest's head announces
    };
    const std::vector<Flood> floods = {
        {"bodies far larger than a sign-in takes", 1'000'000},
        {"bodies a sign-in could take", 4'000},
    };
    bool ran = test::run_in_new_netns(net, [&] {
        for (const auto& flood : floods) {
            SCOPED_TRACE(flood.what);
            // The real caps; the deadlines are out of the way, so only making room can let the
            // phones in.
            ServeLimits limits;
            limits.first_head_timeout = std::chrono::hours(1);
            limits.request_timeout = std::chrono::hours(1);
            test::RouterRun server(limits);
            server.state->sharing->enabled = true;
            const std::string head = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " + std::to_string(flood.announced) + "\r\n\r\n{";
            std::vector<std::unique_ptr<RawConnection>> held;
            for (const auto& ip : guests)
                for (std::size_t i = 0; i < limits.max_connections_per_address; ++i) {
                    held.push_back(std::make_unique<RawConnection>(server.state->port, ip));
                    held.back()->send(head);
                }
            if (flood.announced > kPublicBodyLimit) {
                // Refused on its head: no such body is waited for.
                for (auto& c : held) EXPECT_TRUE(c->read_until("HTTP/1.1 413", std::chrono::minutes(2))) << c->received();
            } else {
                ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == held.size(); },
                                       std::chrono::minutes(2)))
                    << server.run->busy_connections() << " busy of " << server.run->open_connections() << " open";
            }

            const std::string login = R"({"userId":1,"pin":")" TAPFOLD_TEST_OWNER_PIN R"("})";
            for (const auto& phone : phones) {
                SCOPED_TRACE(phone);
                RawConnection staff_list(server.state->port, phone);
                ASSERT_TRUE(staff_list.send("GET /auth/staff HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
                EXPECT_TRUE(staff_list.read_until("\"Owner\"", std::chrono::minutes(2))) << staff_list.received();
                RawConnection sign_in(server.state->port, phone);
                ASSERT_TRUE(sign_in.send("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                         "application/json\r\nContent-Length: " +
                                         std::to_string(login.size()) + "\r\n\r\n" + login));
                EXPECT_TRUE(sign_in.read_until("\"role\"", std::chrono::minutes(2))) << sign_in.received();
                EXPECT_NE(sign_in.received().find("HTTP/1.1 200 OK"), std::string::npos) << sign_in.received();
            }
        }
    });
    if (!ran) GTEST_SKIP() << "this machine doesn't allow network namespaces";
}

}  // namespace
}  // namespace tapfold::server
