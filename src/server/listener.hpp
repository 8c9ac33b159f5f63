#pragma once
#include <cstdint>

#include "server/http_server.hpp"

namespace tapfold::server {

// Binds 0.0.0.0 at the first free port from `first` to first + 50 (at most 65535). Only
// "address in use" moves on to the next port; any other refusal is answered at once.
Result<Listener> bind_lan_listener(std::uint16_t first);

}  // namespace tapfold::server
