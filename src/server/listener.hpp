#pragma once
// The LAN server's listening socket, bound with plain system calls so that start-up can bind it
// before the runtime exists.
#include <cstdint>
#include <optional>
#include <string>

#include "error.hpp"

namespace tapfold::server {

// A TCP listener on 0.0.0.0:port (non-blocking), as its native socket.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};
Result<Listener> bind_listener(std::uint16_t port);
// The OS error number of the last failed bind (EADDRINUSE ...), carried in Io errors' text.
bool is_address_in_use(const Error& e);
void close_listener(Listener& l);

// The listener's local address as text ("0.0.0.0:8150"), when it can be read.
std::optional<std::string> listener_address(const Listener& l);

// Binds 0.0.0.0 at the first free port from `first` to first + 50 (at most 65535). Only
// "address in use" moves on to the next port; any other refusal is answered at once.
Result<Listener> bind_lan_listener(std::uint16_t first);

}  // namespace tapfold::server
