#pragma once
// Wrong PINs per client address, shared by sign-in and manager approval: five within 300 s
// of the first block that address until those 300 s have passed.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock.hpp"
#include "error.hpp"
#include "server/check_turn.hpp"

namespace tapfold::server {

struct LoginAttempts {
    struct Entry {
        std::uint32_t failures = 0;
        clock::MonoTime first_failure_at;
    };
    std::mutex mutex;  // held for one map operation at a time, never across a query or a hash
    std::unordered_map<std::string, Entry> by_address;  // the peer's IP text, no port
    CheckTurns turns;  // one PIN check at a time per address
};

// RateLimited while the address is blocked.
Result<void> check_login_attempts(LoginAttempts& limiter, std::string_view address, clock::MonoTime now);
// Counts one wrong PIN for the address.
void record_login_failure(LoginAttempts& limiter, std::string_view address, clock::MonoTime now);
// A correct PIN: forgets the address.
void clear_login_attempts(LoginAttempts& limiter, std::string_view address);

// The address's turn to have one PIN checked: waits while another check from the same
// address runs, then checks the block. Hold it until the PIN's outcome is recorded or
// cleared; a try that never reaches the PIN (a database fault) is simply not recorded.
// RateLimited while blocked, or when the turn does not come in time (nothing counted).
Result<CheckTurn> begin_login_check(LoginAttempts& limiter, std::string_view address);

}  // namespace tapfold::server
