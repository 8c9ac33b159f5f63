#pragma once
// PINs and codes are stored only as Argon2id PHC strings.
#include <string>
#include <string_view>

#include "error.hpp"

namespace tapfold::server {

// The PHC string of the PIN: Argon2id v=19, m=19456, t=2, p=1, 16-byte salt, 32-byte hash.
std::string hash_pin(std::string_view pin);
// True when the stored PHC string (Argon2d, Argon2i or Argon2id, with its own parameters)
// is reproduced by the PIN. Strings asking for far more work than ours never match.
bool verify_pin(std::string_view pin, std::string_view stored);
// A staff PIN is exactly four ASCII digits.
Result<void> validate_staff_pin(std::string_view pin);

}  // namespace tapfold::server
