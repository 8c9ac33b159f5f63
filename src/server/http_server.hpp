#pragma once
// Serving HTTP/1.1 on a listening socket: each connection on its own coroutine, requests
// handed to a plain function as HttpRequest records, graceful stop with a bounded drain.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "server/http.hpp"
#include "server/runtime.hpp"

namespace tapfold::server {

struct ServeLimits {
    std::size_t body_limit = 2'097'152;             // larger bodies get 413
    std::chrono::milliseconds head_timeout{30'000};  // a request head must arrive within this
    std::chrono::milliseconds drain_limit{10'000};   // the most a graceful stop waits for connections
};

using RequestHandler = std::function<HttpResponse(HttpRequest&)>;

// Binds a TCP listener on 0.0.0.0:port (non-blocking); answers the native socket.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};
Result<Listener> bind_listener(std::uint16_t port);
// The OS error number of the last failed bind (EADDRINUSE ...), carried in Io errors' text.
bool is_address_in_use(const Error& e);
void close_listener(Listener& l);

// The listener's local address as text ("0.0.0.0:8150"), when it can be read.
std::optional<std::string> listener_address(const Listener& l);

// One run of the server over one listener.
class ServerRun {
public:
    // Hands the listener to the runtime (closing it when the runtime can't take it), without
    // accepting yet. `on_failure` is called, from a worker, if accepting later stops by itself.
    static Result<std::unique_ptr<ServerRun>> adopt(Runtime& rt, Listener listener, RequestHandler handler,
                                                    ServeLimits limits = {},
                                                    std::function<void()> on_failure = {});
    // Adopts the listener and starts accepting.
    static Result<std::unique_ptr<ServerRun>> start(Runtime& rt, Listener listener, RequestHandler handler,
                                                    ServeLimits limits = {},
                                                    std::function<void()> on_failure = {});
    void accept();
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;
    // Stops accepting at once, closes idle connections, lets requests in flight finish and
    // closes whatever is still open after the drain limit.
    void shutdown();
    // Blocks until the listener and every connection are closed.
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
