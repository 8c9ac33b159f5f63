/*
 * Makes checks of one key take turns: the key stays in busy from take_check_turn until its
 * CheckTurn is destroyed.
 */
#include "auth/check_turn.hpp"

namespace tapfold::server {

CheckTurn::~CheckTurn() {
    if (!turns_) return;
    {
        std::lock_guard lock(turns_->mutex);
        turns_->busy.erase(key_);
    }
    // Waiters for all keys share this condition variable, so waking just one could pick another
    // key's waiter.
    turns_->turn_ended.notify_all();
}

std::optional<CheckTurn> take_check_turn(CheckTurns& turns, std::string_view key, std::chrono::milliseconds wait) {
    std::string k(key);
    std::unique_lock lock(turns.mutex);
    if (!turns.turn_ended.wait_for(lock, wait, [&] { return !turns.busy.contains(k); })) return std::nullopt;
    turns.busy.insert(k);
    return std::optional<CheckTurn>(std::in_place, turns, std::move(k));
}

}  // namespace tapfold::server
