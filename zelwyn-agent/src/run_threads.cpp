#include "run_threads.hpp"

#include <pthread.h>

#include <system_error>

#include "fatal_signals.hpp"

namespace zelwyn {

void prepare_agent_thread(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
    use_crash_stack_on_this_thread();
}

Outcome<void> RunThreads::start(std::string name, std::function<void()> body) {
    try {
        std::lock_guard lock(mutex_);
        // The thread can't reach ended() before it is in the list: that takes this lock.
        threads_.emplace_back([this, name = std::move(name), body = std::move(body)]() mutable {
            prepare_agent_thread(name);
            {
                // What the run holds goes before its thread lets go.
                auto run = std::move(body);
                run();
            }
            ended(std::this_thread::get_id());
        });
        return {};
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void RunThreads::ended(std::thread::id id) {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end(); ++it)
        if (it->get_id() == id) {
            // Nothing of the run is left but the thread's own ending.
            it->detach();
            threads_.erase(it);
            return;
        }
    // Not in the list: join_all has it and joins it.
}

void RunThreads::join_all() {
    std::list<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
    }
    for (auto& t : running)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
        else if (t.joinable()) t.detach();
}

std::size_t RunThreads::held() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace zelwyn
