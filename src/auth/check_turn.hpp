#pragma once
// Checks of a typed secret run one at a time per key (a client address, or the settings lock
// as a whole): each check then sees the count of wrong tries its predecessors left behind, so
// parallel guesses get no more checks than the limit, and a right PIN is never refused
// because of tries that had not been checked yet.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tapfold::server {

// How long a check waits for the one before it from the same key. Only workers can queue,
// so a turn normally comes within a few hash times; past this the try is refused, uncounted.
inline constexpr std::chrono::milliseconds kCheckTurnWait{10'000};

struct CheckTurns {
    std::mutex mutex;  // held only to look at or change `busy`, never during a check
    std::condition_variable turn_ended;
    std::unordered_set<std::string> busy;  // keys whose check is running
};

// Held while one check runs; dropping it lets the next check of the same key go.
class CheckTurn {
public:
    CheckTurn(CheckTurns& turns, std::string key) : turns_(&turns), key_(std::move(key)) {}
    CheckTurn(CheckTurn&& o) noexcept : turns_(o.turns_), key_(std::move(o.key_)) { o.turns_ = nullptr; }
    CheckTurn& operator=(CheckTurn&&) = delete;
    ~CheckTurn();

private:
    CheckTurns* turns_;
    std::string key_;
};

// Waits at most `wait` for the key's turn; none when it did not come in time.
std::optional<CheckTurn> take_check_turn(CheckTurns& turns, std::string_view key,
                                         std::chrono::milliseconds wait = kCheckTurnWait);

}  // namespace tapfold::server
