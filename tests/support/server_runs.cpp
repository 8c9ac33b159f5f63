/*
 * Brings up a single server on a free loopback port and gives tests its URL. Both fixtures bind a
 * listener first, then start a run on their own runtime with a service built for it. A failed bind
 * or start is thrown as an exception, so a constructed fixture has a run.
 */
#include "support/server_runs.hpp"

#include <stdexcept>

#include "server/attach.hpp"
#include "server/router.hpp"

namespace tapfold::test {
namespace {

std::unique_ptr<server::ServerRun> start(server::Runtime& rt, server::Listener l, server::RequestService service,
                                         server::ServeLimits limits) {
    auto run = server::ServerRun::start(rt, l, std::move(service), limits);
    if (!run) throw std::runtime_error(run.error().debug());
    return std::move(*run);
}

server::Listener any_port() {
    auto l = server::bind_listener(0);
    if (!l) throw std::runtime_error(l.error().debug());
    return *l;
}

std::string loopback_url(std::uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

server::RequestService Echo::service() const {
    // The handler captures its own reference to the counter, so it still works after a temporary
    // Echo, such as the default argument of PlainRun, is gone. A test that keeps its Echo reads
    // the same count.
    return {.handle = [calls = calls](server::HttpRequest& r) {
        ++*calls;
        return server::text_response(200, r.body.empty() ? r.path : r.body);
    }};
}

PlainRun::PlainRun(server::ServeLimits limits, server::RequestService service) {
    auto l = any_port();
    port = l.port;
    run = start(rt, l, std::move(service), limits);
}

std::string PlainRun::url(const std::string& path) const { return loopback_url(port, path); }

RouterRun::RouterRun(server::ServeLimits limits) : RouterRun(server::attached_handlers(), limits) {}

RouterRun::RouterRun(const server::HandlerRegistry& handlers, server::ServeLimits limits) {
    // Binding comes first because the state is built with the port, and url() later reads it from
    // there.
    auto l = any_port();
    state = server::new_server_state(db.pool, l.port, db.dir.path());
    run = start(rt, l, server::build_router(state, handlers), limits);
}

RouterRun::RouterRun(server::ServeLimits limits, db::PoolOptions pool) : db(pool) {
    auto l = any_port();
    state = server::new_server_state(db.pool, l.port, db.dir.path());
    run = start(rt, l, server::build_router(state, server::attached_handlers()), limits);
}

void RouterRun::restart() {
    // The run is dropped before the state it serves. The database and its pool stay open, and the
    // limits given to the constructor are not carried over: the new run gets default ones.
    run.reset();
    state.reset();
    auto l = any_port();
    state = server::new_server_state(db.pool, l.port, db.dir.path());
    run = start(rt, l, server::build_router(state, server::attached_handlers()), {});
}

std::string RouterRun::url(const std::string& path) const { return loopback_url(state->port, path); }

}  // namespace tapfold::test
