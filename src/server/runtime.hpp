#pragma once
// The asynchronous runtime: I/O threads running the event loop that serves connections and
// fires timers, and the handler pool whose threads run request handlers, which may block on the
// database. Asio stays behind this interface.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tapfold::server {

// Where a request is answered.
enum class Lane {
    io,       // on the I/O thread that read it: only work that never blocks
    reads,    // the handler pool's threads for requests that only read
    changes,  // its threads for changes, which take the database's writer turn one at a time
    printing, // a few threads of their own for requests that wait on a station printer
    long_work, // few threads below the others' priority for long work (server/long_work.hpp)
};

// The handler pool: as many threads in all as the database pool has connections, so a handler
// never waits for a connection that another handler holds. Changes wait their turn to write;
// on threads of their own they never hold up the reads.
struct HandlerThreads {
    std::size_t reads = 8;
    std::size_t changes = 2;
    // A reprint or a test page waits out a printer's time-outs (seconds): never on the threads
    // above. They hold a connection only before and after the printer is contacted.
    std::size_t printing = 4;
    // Reports, backups, imports and the like take from a tenth of a second to minutes: never
    // on a thread that answers reads or changes, and at a lower priority, so that on a PC of
    // two cores they take what the floor leaves. 0: as many as default_long_work_threads().
    std::size_t long_work = 0;
};

class Runtime {
public:
    explicit Runtime(std::size_t io_threads, HandlerThreads handlers = {});
    ~Runtime();  // waits for the handlers in progress, then stops the loop and joins its threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs fn once after the delay, on a thread of the long-work lane: it may block for long
    // (backups). An exception from it is logged.
    void run_after(std::chrono::milliseconds delay, std::function<void()> fn);
    // The underlying io_context, and the thread pool of a handler lane (null for Lane::io), for
    // the server layer's own .cpp files.
    void* native() const;
    void* native_pool(Lane lane) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// I/O threads for a runtime: reading and writing never block, so a few are plenty.
std::size_t default_io_threads();

}  // namespace tapfold::server
