#pragma once
// The client's reference sent with a money write, read the one way every area reads it.
#include <cstddef>
#include <optional>
#include <string>

#include "error.hpp"

namespace tapfold::server::api {

// The longest reference a client may send, in bytes once trimmed.
inline constexpr std::size_t kLongestClientRef = 80;

// The trimmed reference; none for none or one that is only white space; BadRequest "that
// request reference is too long" past 80 bytes.
Result<std::optional<std::string>> checked_client_ref(const std::optional<std::string>& ref);

}  // namespace tapfold::server::api
