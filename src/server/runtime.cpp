#include "fatal_signals.hpp"
#include "server/runtime.hpp"

#include <algorithm>
#include <exception>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "db/pool.hpp"
#include "log.hpp"
#include "server/long_work.hpp"

namespace tapfold::server {
namespace asio = boost::asio;

static_assert(HandlerThreads{}.reads + HandlerThreads{}.changes == db::PoolOptions{}.size,
              "the handler pool has as many threads as the database pool has connections");

namespace {

// Runs fn; an exception that escapes it is logged rather than ending the program. False when
// one did.
bool log_what_escapes(const std::function<void()>& fn, std::string_view what) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        log::get("tapfold_lib::server")->error("{} threw: {}", what, e.what());
    } catch (...) {
        log::get("tapfold_lib::server")->error("{} threw an exception of unknown type", what);
    }
    return false;
}

// Lowers the priority of every thread of the pool: one task per thread, each held until all
// have started, so that no thread takes two and none is left out. The tasks share the latch,
// as a thread may still be leaving its wait when this returns.
void lower_priority_of(asio::thread_pool& pool, std::size_t threads) {
    auto all_in = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads) + 1);
    for (std::size_t i = 0; i < threads; ++i)
        asio::post(pool, [all_in] {
            lower_to_long_work_priority();
            all_in->arrive_and_wait();
        });
    all_in->arrive_and_wait();
}

}  // namespace

struct Runtime::Impl {
    explicit Impl(HandlerThreads h)
        : reads(std::max<std::size_t>(h.reads, 1)),
          changes(std::max<std::size_t>(h.changes, 1)),
          printing(std::max<std::size_t>(h.printing, 1)),
          long_work_threads(h.long_work > 0 ? h.long_work : default_long_work_threads()),
          long_work(long_work_threads) {
        lower_priority_of(long_work, long_work_threads);
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    asio::thread_pool reads;
    asio::thread_pool changes;
    asio::thread_pool printing;
    std::size_t long_work_threads;
    asio::thread_pool long_work;
};

Runtime::Runtime(std::size_t io_threads, HandlerThreads handlers) : impl_(std::make_unique<Impl>(handlers)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(io_threads, 1); ++i)
        impl_->threads.emplace_back([io = &impl_->io] {
            // A stack overflow here still leaves a crash report.
            zelwyn::use_crash_stack_on_this_thread();
            // An exception that escapes a completion is logged; the loop and the program go on.
            while (!log_what_escapes([io] { io->run(); }, "the event loop")) {
            }
        });
}

Runtime::~Runtime() {
    // Handlers first: each ends by handing its answer back to the loop.
    impl_->reads.join();
    impl_->changes.join();
    impl_->printing.join();
    impl_->long_work.join();
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    timer->async_wait([timer, fn = std::move(fn), pool = &impl_->long_work](const boost::system::error_code& ec) {
        if (!ec) asio::post(*pool, [fn] { log_what_escapes(fn, "a timed task"); });
    });
}

void* Runtime::native() const { return &impl_->io; }

void* Runtime::native_pool(Lane lane) const {
    switch (lane) {
        case Lane::reads: return &impl_->reads;
        case Lane::changes: return &impl_->changes;
        case Lane::printing: return &impl_->printing;
        case Lane::long_work: return &impl_->long_work;
        case Lane::io: break;
    }
    return nullptr;
}

std::size_t default_io_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

}  // namespace tapfold::server
