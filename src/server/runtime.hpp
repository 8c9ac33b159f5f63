#pragma once
// The asynchronous runtime: a pool of worker threads running the event loop that serves
// connections, runs request handlers and fires timers. Asio stays behind this interface.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tapfold::server {

class Runtime {
public:
    explicit Runtime(std::size_t threads);
    ~Runtime();  // stops the loop and joins the workers
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs fn once after the delay, on a worker.
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn);
    // The underlying io_context, for the server layer's own .cpp files.
    void* native() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Worker threads for a runtime: enough that a few requests stuck on the database's
// 5-second busy wait leave the rest of the venue served.
std::size_t default_worker_threads();

}  // namespace tapfold::server
