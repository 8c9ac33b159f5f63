#include "server/signed_in_addresses.hpp"

#include <chrono>

namespace tapfold::server {
namespace {

// As long as a session lasts: a phone left in a pocket all evening still finds its room.
constexpr auto kRemembered = std::chrono::hours(16);

}  // namespace

void note_signed_in(SignedInAddresses& addresses, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(addresses.mutex);
    std::erase_if(addresses.last_seen, [&](const auto& kv) { return now - kv.second >= kRemembered; });
    addresses.last_seen.insert_or_assign(std::string(address), now);
}

bool has_signed_in(SignedInAddresses& addresses, std::string_view address, clock::MonoTime now) {
    std::lock_guard lock(addresses.mutex);
    const auto it = addresses.last_seen.find(address);
    return it != addresses.last_seen.end() && now - it->second < kRemembered;
}

}  // namespace tapfold::server
