#include "server/supervisor.hpp"

#include <atomic>

#include "log.hpp"
#include "server/router.hpp"

namespace tapfold::server {

struct LanServer::Impl {
    Runtime& rt;
    std::shared_ptr<ServerState> state;
    SupervisorOptions options;
    std::atomic<bool> ending{false};
    std::atomic<bool> running{true};
    std::thread thread;

    Impl(Runtime& r, std::shared_ptr<ServerState> s, SupervisorOptions o) : rt(r), state(std::move(s)), options(o) {}

    std::optional<Listener> rebind() {
        auto logger = log::get("tapfold_lib::server");
        for (int attempt = 0; attempt < options.rebind_attempts && !ending; ++attempt) {
            auto l = bind_listener(state->port);
            if (l) return *l;
            std::this_thread::sleep_for(options.rebind_wait);
        }
        if (!ending) logger->error("the server couldn't take its port back after a restart");
        return std::nullopt;
    }

    void loop(Listener first) {
        auto logger = log::get("tapfold_lib::server");
        std::optional<Listener> listener = first;
        while (listener && !ending) {
            logger->info("LAN server listening on 0.0.0.0:{}", listener->port);
            ServerRun run(rt, *listener, build_router(state), options.limits);
            // Wait for a restart request, checking now and then whether the program is ending.
            bool restart = false;
            while (!ending && !(restart = state->upkeep->restart.wait_for(std::chrono::milliseconds(200)))) {
            }
            run.shutdown();
            run.wait();
            if (!restart || ending) break;
            logger->info("restarting the LAN server");
            listener = rebind();
        }
        running = false;
    }
};

LanServer::LanServer(Runtime& rt, std::shared_ptr<ServerState> state, Listener listener, SupervisorOptions options)
    : impl_(std::make_unique<Impl>(rt, std::move(state), options)) {
    impl_->thread = std::thread([impl = impl_.get(), listener] { impl->loop(listener); });
}

LanServer::~LanServer() {
    impl_->ending = true;
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool LanServer::running() const { return impl_->running; }

}  // namespace tapfold::server
