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

namespace tapfold::server {

struct LoginAttempts {
    struct Entry {
        std::uint32_t failures = 0;
        clock::MonoTime first_failure_at;
    };
    std::mutex mutex;  // held for one map operation at a time, never across a query or a hash
    std::unordered_map<std::string, Entry> by_address;  // the peer's IP text, no port
};

// One try counted before its PIN is tested. Counting first closes the gap in which
// parallel requests could all pass the check before any of them had been counted.
struct LoginTry {
    std::string address;
    clock::MonoTime window;  // the window the try was counted in
};

// RateLimited while the address is blocked (nothing counted then); else counts one try as
// a wrong PIN until the caller clears the address or gives the try back.
Result<LoginTry> reserve_login_try(LoginAttempts& limiter, std::string_view address, clock::MonoTime now);
// Takes back a try whose PIN was never tested (a database fault), if its window still runs.
void give_back_login_try(LoginAttempts& limiter, const LoginTry& attempt);
// A correct PIN: forgets the address.
void clear_login_attempts(LoginAttempts& limiter, std::string_view address);

}  // namespace tapfold::server
