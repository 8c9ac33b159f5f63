#pragma once
// The agent's threads: each is named and gets a crash stack, and the threads of single runs
// (fixes, diagnoses) let go of themselves as soon as their run ends.
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host.hpp"

namespace zelwyn {

// Names the calling thread (Linux keeps the first 15 bytes of a name) and gives it the
// alternate stack on which a stack overflow is still reported.
void prepare_agent_thread(std::string_view name);

class RunThreads {
public:
    RunThreads() = default;
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;
    ~RunThreads() { join_all(); }

    // Starts the body on a prepared thread of that name.
    Outcome<void> start(std::string name, std::function<void()> body);
    // Waits for every run still going.
    void join_all();
    // Threads held: the runs that have not ended yet.
    std::size_t held() const;

private:
    void ended(std::thread::id id);

    mutable std::mutex mutex_;
    std::list<std::thread> threads_;
};

}  // namespace zelwyn
