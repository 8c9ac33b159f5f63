#pragma once
// The LAN server supervisor: serves the router on the bound port and, when the upkeep
// restart notifier fires, stops gracefully and takes the same port back.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "server/http_server.hpp"
#include "server/state.hpp"

namespace tapfold::server {

struct SupervisorOptions {
    int rebind_attempts = 20;
    std::chrono::milliseconds rebind_wait{500};
    ServeLimits limits;
    // Builds each run's request service; empty: build_router over the state.
    std::function<RequestService(std::shared_ptr<ServerState>)> make_router;
};

class LanServer {
public:
    // Starts serving on the start-up listener at once.
    LanServer(Runtime& rt, std::shared_ptr<ServerState> state, Listener listener, SupervisorOptions options = {});
    ~LanServer();  // stops serving (used when the program ends)
    LanServer(const LanServer&) = delete;
    LanServer& operator=(const LanServer&) = delete;
    // False once the supervisor has ended: after a failed re-bind or a failure of serving.
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tapfold::server
