/*
 * Runs the LAN server on a thread of its own, one ServerRun after another on the same port. Each
 * turn adopts a listener, accepts, and sleeps on the upkeep restart notifier until a restart is
 * asked for, serving fails or the program ends. The run is then shut down and waited for before
 * the next turn binds the port again. The first turn uses the listener from start-up.
 */
#include "server/supervisor.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "log.hpp"
#include "server/router.hpp"

namespace tapfold::server {

struct LanServer::Impl {
    // Held by reference, so the runtime must outlive the LanServer.
    Runtime& rt;
    std::shared_ptr<ServerState> state;
    SupervisorOptions options;
    std::atomic<bool> running{true};
    std::jthread thread;

    Impl(Runtime& r, std::shared_ptr<ServerState> s, SupervisorOptions o) : rt(r), state(std::move(s)), options(o) {}

    // Sleeps, or returns early (false) when the program is ending.
    static bool pause(std::stop_token stop, std::chrono::milliseconds d) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is always false, so only the time-out or a stop ends the wait, and the
        // stop check tells the two apart.
        return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
    }

    // With the defaults, 20 attempts and 500 ms after each failure, it gives up after about 10 s.
    // A stop during a pause also returns empty, but without the error log.
    std::optional<Listener> rebind(std::stop_token stop) {
        for (int attempt = 0; attempt < options.rebind_attempts; ++attempt) {
            if (auto l = bind_listener(state->port)) return *l;
            if (!pause(stop, options.rebind_wait)) return std::nullopt;
        }
        log::get("tapfold_lib::server")->error("the server couldn't take its port back after a restart");
        return std::nullopt;
    }

    // One server run after another, until serving ends without a restart request.
    void lan_server_task(std::stop_token stop, Listener first) {
        auto logger = log::get("tapfold_lib::server");
        std::optional<Listener> listener = first;
        while (!stop.stop_requested()) {
            if (!listener) listener = rebind(stop);
            if (!listener) break;
            // Read now because the listener is handed to the run below.
            const auto address = listener_address(*listener);
            // Wakes the wait below when the program ends or when serving fails by itself.
            std::stop_source run_stop;
            // If the stop was already requested, this fires at once, so the wait below can't miss
            // it. Both it and the run refer to run_stop, which is declared first and so destroyed
            // last.
            std::stop_callback forward(stop, [&run_stop] { run_stop.request_stop(); });
            auto service = options.make_router ? options.make_router(state) : build_router(state);
            auto run = ServerRun::adopt(rt, *listener, std::move(service), options.limits,
                                        [&run_stop] { run_stop.request_stop(); });
            // Emptied so that the next turn goes through rebind.
            listener.reset();
            if (!run) {
                logger->error("couldn't hand the listener to the asynchronous runtime: {}", run.error().display());
                break;
            }
            logger->info("LAN server listening on {}", address.value_or("None"));
            (*run)->accept();
            ++state->upkeep->runs_started;
            // True means a restart was asked for, false that run_stop fired. A restart requested
            // while nobody waits is kept by the notifier and ends the next run's wait at once.
            const bool restart = state->upkeep->restart.wait(run_stop.get_token());
            (*run)->shutdown();
            (*run)->wait();
            if (auto failure = (*run)->failure()) logger->error("server error: {}", failure->display());
            // Checked again because the program may have begun to end while the run was shutting
            // down.
            if (!restart || stop.stop_requested()) break;
            logger->info("restarting the LAN server");
        }
        running = false;
    }
};

LanServer::LanServer(Runtime& rt, std::shared_ptr<ServerState> state, Listener listener, SupervisorOptions options)
    : impl_(std::make_unique<Impl>(rt, std::move(state), options)) {
    // Started only once Impl is complete, since the task uses its members at once. The captured
    // pointer stays valid because the destructor joins the thread before impl_ is freed.
    impl_->thread = std::jthread([impl = impl_.get(), listener](std::stop_token stop) { impl->lan_server_task(stop, listener); });
}

LanServer::~LanServer() {
    impl_->thread.request_stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool LanServer::running() const { return impl_->running; }

}  // namespace tapfold::server
