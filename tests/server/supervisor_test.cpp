#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "server/attach/attach.hpp"
#include "server/router.hpp"
#include "server/supervisor.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace tapfold::server {
namespace {

using namespace std::chrono_literals;
using test::http_get;

// A plain TCP connection to 127.0.0.1, for clients that misbehave.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view data) { ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size())); }
    // True once the server has closed the connection (within the wait).
    bool closed_by_server(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
        char buf[512];
        return ::recv(fd_, buf, sizeof buf, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Polls a condition every 10 ms for at most the limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms))
        if (condition()) return true;
    return condition();
}

// The router with one public route whose first request waits until it is released.
struct SlowRoute {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};

    SupervisorOptions options() {
        SupervisorOptions o;
        o.make_router = [this](std::shared_ptr<ServerState> state) {
            HandlerRegistry handlers = attached_handlers();
            handlers.add_bound("get_settings_branding", [this](ServerState&, RequestContext&) {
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
    auto in_flight = std::async(std::launch::async, [&] { return http_get(server.url("/api/settings/branding")); });
    ASSERT_EQ(slow.entered.get_future().wait_for(10s), std::future_status::ready);

    server.state->upkeep->restart.notify_one();
    // New connections are refused while the request in flight finishes.
    EXPECT_TRUE(eventually([&] { return !RawConnection(port).connected(); }));
    slow.release.set_value();
    auto res = in_flight.get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"slow":true})");

    EXPECT_TRUE(eventually([&] { return http_get(server.url("/api/server-info")).status == 200; }));
    EXPECT_EQ(http_get(server.url("/api/server-info")).json()["port"], port);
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
    EXPECT_TRUE(eventually([&] { return logs.count("LAN server listening on") == 3; }));
    EXPECT_EQ(logs.count("restarting the LAN server"), 2u);
    EXPECT_TRUE(eventually([&] { return http_get(server.url("/api/server-info")).status == 200; }));
}

TEST(Supervisor, GivesUpWhenThePortStaysTaken) {
    test::LogCapture logs("tapfold_lib::server");
    // Another program holds the port that the server must take back.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);

    test::TestDb db;
    auto state = new_server_state(db.pool, ntohs(a.sin_port), db.dir.path());
    auto first = bind_listener(0);
    ASSERT_TRUE(first);
    Runtime rt(4);
    SupervisorOptions options;
    options.rebind_attempts = 3;
    options.rebind_wait = 20ms;
    LanServer lan(rt, state, *first, options);
    state->upkeep->restart.notify_one();
    EXPECT_TRUE(eventually([&] { return !lan.running(); }));
    const auto restarting = logs.find("restarting the LAN server");
    EXPECT_GE(restarting, 0);
    EXPECT_GT(logs.find("error tapfold_lib::server: the server couldn't take its port back after a restart"), restarting);
    EXPECT_FALSE(RawConnection(first->port).connected());
    ::close(holder);
}

// One server run over a plain handler on a loopback port.
struct PlainRun {
    explicit PlainRun(ServeLimits limits, RequestHandler handler = [](HttpRequest& r) { return text_response(200, r.path); },
                      std::size_t threads = 4)
        : rt(threads) {
        auto l = bind_listener(0);
        if (!l) throw std::runtime_error(l.error().debug());
        port = l->port;
        run = std::move(*ServerRun::start(rt, *l, std::move(handler), limits));
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    Runtime rt;
    std::uint16_t port = 0;
    std::unique_ptr<ServerRun> run;
};

TEST(ServerRun, IdleAndStalledConnectionsDontHoldTheStopPastItsBound) {
    ServeLimits limits;
    limits.drain_limit = 300ms;
    PlainRun server(limits);
    RawConnection idle(server.port);
    RawConnection stalled(server.port);
    stalled.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0123456789");
    ASSERT_TRUE(eventually([&] { return server.run->open_connections() == 2 && server.run->busy_connections() == 1; }));

    auto stopped = std::async(std::launch::async, [&] {
        server.run->shutdown();
        server.run->wait();
    });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(idle.closed_by_server(1s));
    EXPECT_TRUE(stalled.closed_by_server(1s));
}

TEST(ServerRun, AConnectionWithoutARequestHeadIsClosed) {
    ServeLimits limits;
    limits.head_timeout = 200ms;
    PlainRun server(limits);
    RawConnection silent(server.port);
    RawConnection partial(server.port);
    partial.send("GET / HTTP/1.1\r\nHost: a\r\n");
    EXPECT_TRUE(silent.closed_by_server(10s));
    EXPECT_TRUE(partial.closed_by_server(10s));
    EXPECT_TRUE(eventually([&] { return server.run->open_connections() == 0; }));
}

TEST(ServerRun, HandlersStuckOnTheDatabaseLeaveOtherRequestsServed) {
    // As many handlers as the pool has connections, each held as if on the busy wait.
    constexpr int kStuck = 10;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PlainRun server(
        {},
        [released](HttpRequest& req) {
            if (req.path == "/stuck") released.wait();
            return text_response(200, req.path);
        },
        default_worker_threads());
    std::vector<std::future<test::ClientResponse>> stuck;
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(std::async(std::launch::async, [&] { return http_get(server.url("/stuck")); }));
    ASSERT_TRUE(eventually([&] { return server.run->busy_connections() == kStuck; }));
    auto other = http_get(server.url("/other"));
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "/other");
    release.set_value();
    for (auto& s : stuck) EXPECT_EQ(s.get().status, 200);
}

}  // namespace
}  // namespace tapfold::server
