/*
 * Checks how the running server restarts, gives up and stops. A notification on the state's
 * restart notifier makes the current run close its listener, let requests in flight finish and
 * then listen again on the port held in the state. The tests steer this by holding a request open,
 * by occupying the port or by keeping up a burst of connections. They follow the progress from
 * outside, through refused connections and counted log lines.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "server/attach.hpp"
#include "server/router.hpp"
#include "server/supervisor.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::http_get;
using test::RawConnection;

// The router with one public route whose first request waits until it is released.
struct SlowRoute {
    std::promise<void> entered;
    std::promise<void> release;
    // Has to come after release, since members are initialized in declaration order and this one
    // takes its future from it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};

    SupervisorOptions options() {
        SupervisorOptions o;
        // The router keeps a pointer to this object, so a SlowRoute must outlive the server. The
        // tests declare it before the server for that reason.
        o.make_router = [this](std::shared_ptr<ServerState> state) {
            HandlerRegistry handlers = attached_handlers();
            handlers.add_bound("get_settings_branding", [this](ServerState&, RequestContext&) {
                // exchange() lets exactly one request in here, which matters because setting a
                // promise twice throws. The flag lives outside the router, so a router built later
                // won't block again.
                if (first.exchange(false)) {
                    entered.set_value();
                    released.wait();
                }
                return json_response(200, Json{{"slow", true}});
            });
            return build_router(std::move(state), handlers);
        };
        return o;
    }
};

TEST(Supervisor, RestartLetsTheRequestInFlightFinishThenServesTheSamePort) {
    test::LogCapture logs("tapfold_lib::server");
    SlowRoute slow;
    test::TestServer server(slow.options());
    const auto port = server.port();
    // Runs on its own thread, because the call doesn't return until the route is released below.
    auto in_flight = std::async(std::launch::async, [&] { return http_get(server.url("/api/settings/branding")); });
    // Waits until the handler has really been entered. A restart asked for earlier could come
    // before the request and leave nothing in flight.
    ASSERT_EQ(slow.entered.get_future().wait_for(10s), std::future_status::ready);

    server.state->upkeep->restart.notify_one();
    // New connections are refused while the request in flight finishes.
    EXPECT_TRUE(eventually([&] { return !RawConnection(port).connected(); }));
    slow.release.set_value();
    auto res = in_flight.get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"slow":true})");

    // The port is briefly closed between the two runs, so the first request is retried until the
    // new run answers.
    EXPECT_TRUE(eventually([&] { return http_get(server.url("/api/server-info")).status == 200; }));
    EXPECT_EQ(http_get(server.url("/api/server-info")).json()["port"], port);
    // One line from the first start and one from the restart, both with the same port.
    EXPECT_EQ(logs.count("info tapfold_lib::server: LAN server listening on 0.0.0.0:" + std::to_string(port)), 2u);
    EXPECT_EQ(logs.count("info tapfold_lib::server: restarting the LAN server"), 1u);
    EXPECT_TRUE(server.lan->running());
}

TEST(Supervisor, ARestartAskedForWhileDrainingRestartsOnceMore) {
    test::LogCapture logs("tapfold_lib::server");
    SlowRoute slow;
    test::TestServer server(slow.options());
    auto in_flight = std::async(std::launch::async, [&] { return http_get(server.url("/api/settings/branding")); });
    ASSERT_EQ(slow.entered.get_future().wait_for(10s), std::future_status::ready);
    server.state->upkeep->restart.notify_one();
    // Once the run is draining, nobody waits for the notifier: the next request is kept.
    ASSERT_TRUE(eventually([&] { return !RawConnection(server.port()).connected(); }));
    server.state->upkeep->restart.notify_one();
    slow.release.set_value();
    EXPECT_EQ(in_flight.get().status, 200);
    // Three starts: the first one, the restart that was draining, and the one asked for during the
    // drain.
    EXPECT_TRUE(eventually([&] { return logs.count("LAN server listening on") == 3; }));
    EXPECT_EQ(logs.count("restarting the LAN server"), 2u);
    EXPECT_TRUE(eventually([&] { return http_get(server.url("/api/server-info")).status == 200; }));
}

TEST(Supervisor, GivesUpWhenThePortStaysTaken) {
    test::LogCapture logs("tapfold_lib::server");
    // Another program holds the port that the server must take back.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, and getsockname() below reads back
    // which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);

    test::TestDb db;
    // The state names the held port, while the first listener below gets another free one. The
    // first run can therefore serve, and only the restart, which goes for the state's port, meets
    // the conflict.
    auto state = new_server_state(db.pool, ntohs(a.sin_port), db.dir.path());
    auto first = bind_listener(0);
    ASSERT_TRUE(first);
    Runtime rt(4);
    SupervisorOptions options;
    // Few attempts with a short wait let the server give up quickly.
    options.rebind_attempts = 3;
    options.rebind_wait = 20ms;
    LanServer lan(rt, state, *first, options);
    state->upkeep->restart.notify_one();
    EXPECT_TRUE(eventually([&] { return !lan.running(); }));
    const auto restarting = logs.find("restarting the LAN server");
    EXPECT_GE(restarting, 0);
    EXPECT_GT(logs.find("error tapfold_lib::server: the server couldn't take its port back after a restart"), restarting);
    // Once it has given up, the server doesn't go on serving on its first listener either.
    EXPECT_FALSE(RawConnection(first->port).connected());
    ::close(holder);
}

// Clients that keep connecting until told to stop: some ask for server information, some
// leave half a request behind, some connect and go.
class Burst {
public:
    Burst(std::uint16_t port, int clients) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, port, i] {
                // The cap on rounds ends the thread even if nobody sets the stop flag.
                for (int n = 0; n < 2'000 && !stop_; ++n) {
                    RawConnection c(port);
                    if (!c.connected()) {
                        std::this_thread::sleep_for(2ms);  // between runs: try again in a moment
                        continue;
                    }
                    // The index picks the behaviour: with six clients, 0 and 3 ask and count
                    // answers, 1 and 4 send half a request, and 2 and 5 just connect and go.
                    if (i % 3 == 0 && c.send("GET /api/server-info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
                        c.read_until("\"version\"", 2s))
                        ++answered_;
                    // Without the blank line the request never ends, so the connection stays open
                    // until the server closes it or 300 ms pass.
                    if (i % 3 == 1 && c.send("GET /api/server-info HTTP/1.1\r\n")) c.closed_by_server(300ms);
                }
            });
    }
    ~Burst() {
        // Set before joining, or each thread would first run through its remaining rounds.
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    int answered() const { return answered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::vector<std::thread> threads_;
};

TEST(Supervisor, RestartsAndTheStopDuringABurstOfConnectionsEndCleanly) {
    test::LogCapture logs("tapfold_lib::server");
    SupervisorOptions options;
    options.limits.drain_limit = 200ms;
    options.rebind_wait = 10ms;
    test::TestServer server(options);
    Burst burst(server.port(), 6);
    for (int restart = 1; restart <= 3; ++restart) {
        const int before = burst.answered();
        // More than five fresh answers prove that the current run is serving before the next
        // restart interrupts it.
        ASSERT_TRUE(eventually([&] { return burst.answered() > before + 5; }));
        server.state->upkeep->restart.notify_one();
        // The first start logged a line too, so restart 1 waits for two lines and restart 3 for
        // four.
        ASSERT_TRUE(eventually([&] { return logs.count("LAN server listening on") == static_cast<std::size_t>(restart + 1); }));
    }
    // The program's stop, as a stop signal brings it, while connections keep coming.
    auto stopped = std::async(std::launch::async, [&] { server.lan.reset(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(logs.count("server error"), 0u);
}

}  // namespace
}  // namespace tapfold::server
