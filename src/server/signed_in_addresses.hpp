#pragma once
// The client addresses that staff have signed in from lately: the server keeps room for their
// connections that devices nobody signed in on can't take.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "clock.hpp"

namespace tapfold::server {

struct SignedInAddresses {
    std::mutex mutex;
    std::map<std::string, clock::MonoTime, std::less<>> last_seen;  // address -> last signed-in request
};

// A sign-in, or a request that carried a live session, from the address.
void note_signed_in(SignedInAddresses& addresses, std::string_view address, clock::MonoTime now);
// Whether a session was used or opened from the address within a session's length.
bool has_signed_in(SignedInAddresses& addresses, std::string_view address, clock::MonoTime now);

}  // namespace tapfold::server
