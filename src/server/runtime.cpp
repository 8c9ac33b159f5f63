#include "server/runtime.hpp"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tapfold::server {
namespace asio = boost::asio;

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
};

Runtime::Runtime(std::size_t threads) : impl_(std::make_unique<Impl>()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Runtime::~Runtime() {
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (!ec) fn();
    });
}

void* Runtime::native() const { return &impl_->io; }

std::size_t default_worker_threads() {
    return std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
}

}  // namespace tapfold::server
