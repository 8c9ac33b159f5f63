#pragma once
// The client's reference sent with a money write, read the one way every area reads it.
#include <optional>
#include <string>

#include "error.hpp"

namespace tapfold::server::api {

// The trimmed reference; none for none or one that is only white space; BadRequest "that
// request reference is too long" past 80 bytes.
Result<std::optional<std::string>> checked_client_ref(const std::optional<std::string>& ref);

}  // namespace tapfold::server::api
