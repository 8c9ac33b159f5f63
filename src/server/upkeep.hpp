#pragma once
// The upkeep record: the restart notifier of the LAN server.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tapfold::server {

// Wakes one waiter; keeps at most one notification while nobody waits.
class Notifier {
public:
    void notify_one();
    // Waits for a notification; false when the wait ran out first.
    bool wait_for(std::chrono::milliseconds limit);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool permit_ = false;
};

struct Upkeep {
    Notifier restart;
};

}  // namespace tapfold::server
