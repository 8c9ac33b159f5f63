#pragma once
// Single server runs on a free loopback port, without the supervisor, for tests that look at
// connections: over a plain service, or over the router and a real database.
#include <atomic>
#include <memory>
#include <string>

#include "server/handler.hpp"
#include "server/http_server.hpp"
#include "server/state.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

// Answers every request 200 with its body, or its path when it has none, on the lane of its
// method; counts the requests that reach it.
struct Echo {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    server::RequestService service() const;
};

struct PlainRun {
    explicit PlainRun(server::ServeLimits limits = {}, server::RequestService service = Echo().service());
    std::string url(const std::string& path) const;

    server::Runtime rt{2};
    std::uint16_t port = 0;
    std::unique_ptr<server::ServerRun> run;  // dropped before the runtime
};

// The router with the given handlers (every attached one when none are given) over a new
// database.
struct RouterRun {
    explicit RouterRun(server::ServeLimits limits = {});
    RouterRun(const server::HandlerRegistry& handlers, server::ServeLimits limits = {});
    // Every attached handler over a pool with these options.
    RouterRun(server::ServeLimits limits, db::PoolOptions pool);
    std::string url(const std::string& path) const;
    // A restart of the program on the same database: a new state (nothing in memory kept) and
    // every attached handler, on a new port.
    void restart();

    TestDb db;
    std::shared_ptr<server::ServerState> state;
    server::Runtime rt{2};
    std::unique_ptr<server::ServerRun> run;
};

}  // namespace tapfold::test
