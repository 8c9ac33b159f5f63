#include "server/upkeep.hpp"

namespace tapfold::server {

void Notifier::notify_one() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    cv_.notify_one();
}

bool Notifier::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [this] { return permit_; })) return false;
    permit_ = false;
    return true;
}

void Notifier::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return permit_; });
    permit_ = false;
}

}  // namespace tapfold::server
