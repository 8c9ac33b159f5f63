#pragma once
// Serving HTTP/1.1 on a listening socket: each connection on its own coroutine, each request
// read on an I/O thread, answered on the lane its service picks and written back there; graceful
// stop with a bounded drain.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/http.hpp"
#include "error.hpp"
#include "server/listener.hpp"
#include "server/runtime.hpp"

namespace tapfold::server {

struct ServeLimits {
    std::size_t body_limit = 2'097'152;  // larger bodies get 413
    std::size_t header_limit = 65'536;   // a larger request head gets 431
    // A new connection's first request line and head must arrive within this: a device that
    // opens connections and sends nothing holds them for no longer. From an address where
    // nobody is signed in, the first request's body must have arrived by then too.
    std::chrono::milliseconds first_head_timeout{5'000};
    // A later request's head must arrive within this, counted from when the connection starts
    // waiting for it (so it also ends an idle keep-alive connection); a body gets as long again
    // from its head, and writing the answer as long again. The handler's own time doesn't count.
    std::chrono::milliseconds request_timeout{30'000};
    std::chrono::milliseconds drain_limit{10'000};  // the most a graceful stop waits for connections
    // After a refusal, how long the client may go on sending before the connection closes, so
    // that it reads the answer rather than a reset.
    std::chrono::milliseconds linger{2'000};
    // Open connections. When a new connection would pass a cap, the connection of its address
    // (for the address cap) or of a device nobody is signed in on (for the total) that has
    // waited longest for a request is closed to make room, and so may one of a device nobody
    // is signed in on that is still reading a request's body; when there is none, the new one
    // is closed as soon as it is accepted. Addresses without signed-in staff share the total less
    // `kept_for_signed_in`, so devices nobody signed in on can't crowd out the phones in use.
    // The PC's own (loopback) connections count toward the total but are always let in and
    // never closed for room, so that a flood from the network can't lock out the desktop window.
    std::size_t max_connections = 256;
    std::size_t max_connections_per_address = 32;
    std::size_t kept_for_signed_in = 64;
};

// What serves a run's requests, asked in this order for each of them.
struct RequestService {
    // On the request's head, before its body is read: an answer here refuses the request
    // there and the connection closes. Empty: every head passes.
    std::function<std::optional<HttpResponse>(const HttpRequest& head)> screen;
    // Where the answer is made. Empty: lane_for_method.
    std::function<Lane(const HttpRequest& head)> lane;
    // A smaller body limit for the request than the run's, if it takes only a small body; a
    // larger one announced gets 413 before any of it is read. Empty: the run's for all.
    std::function<std::optional<std::size_t>(const HttpRequest& head)> body_limit;
    // The answer to the whole request. An exception is answered 500 and logged.
    std::function<HttpResponse(HttpRequest&)> handle;
    // Whether staff are signed in at the address (asked on the I/O threads: it must not
    // block). Empty: nobody is.
    std::function<bool(std::string_view address)> signed_in;
};

// Reads (GET, HEAD) on the reading lane; every other method is taken for a change.
Lane lane_for_method(std::string_view method);

// One run of the server over one listener. Its accepting, its stop and its drain all run on
// one strand of the runtime.
class ServerRun {
public:
    // Hands the listener to the runtime (closing it when the runtime can't take it), without
    // accepting yet. `on_failure` is called, from a worker, if accepting later stops by itself.
    static Result<std::unique_ptr<ServerRun>> adopt(Runtime& rt, Listener listener, RequestService service,
                                                    ServeLimits limits = {},
                                                    std::function<void()> on_failure = {});
    // Adopts the listener and starts accepting.
    static Result<std::unique_ptr<ServerRun>> start(Runtime& rt, Listener listener, RequestService service,
                                                    ServeLimits limits = {},
                                                    std::function<void()> on_failure = {});
    void accept();
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;
    // Stops accepting at once, closes idle connections, lets requests in flight finish and
    // closes whatever is still open after the drain limit. Later calls do nothing.
    void shutdown();
    // Blocks until the listener and every connection are closed; any thread, any number of times.
    void wait();
    std::size_t open_connections() const;
    // Connections with a request past its head: being read, handled or answered.
    std::size_t busy_connections() const;
    // Why accepting stopped by itself, if it did.
    std::optional<Error> failure() const;

private:
    struct Impl;
    explicit ServerRun(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace tapfold::server
