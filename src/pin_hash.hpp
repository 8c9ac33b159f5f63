#pragma once
// PINs and codes are stored only as Argon2id PHC strings.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tapfold::server {

// At most this many Argon2 computations run at once; each holds its memory (19 MiB for our
// own strings) only while it runs and gives it back to the system at the end. The rest wait.
inline constexpr int kConcurrentPinHashes = 4;

// The PHC string of the PIN: Argon2id v=19, m=19456, t=2, p=1, 16-byte salt, 32-byte hash.
std::string hash_pin(std::string_view pin);
// True when the stored PHC string (Argon2d, Argon2i or Argon2id, with its own parameters)
// is reproduced by the PIN. Strings asking for far more work than ours never match.
bool verify_pin(std::string_view pin, std::string_view stored);
// A staff PIN is exactly four ASCII digits.
Result<void> validate_staff_pin(std::string_view pin);

// Test seam: runs on the hashing thread at the start of every Argon2 computation; an empty
// function removes it.
void set_pin_hash_hook_for_tests(std::function<void()> hook);
// Test seam: the memory (KiB) and passes of the PIN hashes this process makes from now on; 0 and
// 0 are the real ones. Strings made at another cost still verify with their own.
void set_pin_hash_cost_for_tests(std::uint32_t memory_kib, std::uint32_t passes);

}  // namespace tapfold::server
