#pragma once
// The devices each person signed in on, kept in the database so that a restart forgets none:
// the sign-in limiter lets such a device through the block strangers put on the account.
// Only the SHA-256 of the device cookie's value is stored, so a copy of the database names no
// device; a device is forgotten a year after its last sign-in, each account keeps its most
// recently used few, and deactivating an account forgets its devices.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/connection.hpp"
#include "error.hpp"

namespace tapfold::server {

// More devices than a person uses: a phone, a tablet, a PC or two.
inline constexpr std::size_t kDevicesPerAccount = 10;

// Whether the account signed in on the device within the last year.
Result<bool> is_known_device(db::Connection& c, std::string_view device_id, std::int64_t user_id);
// Notes a right sign-in on the device; forgets the account's least recently used devices past
// the bound, and every device unused for a year.
Result<void> remember_device(db::Connection& c, std::string_view device_id, std::int64_t user_id);
// Forgets every device of the account.
Result<void> forget_devices(db::Connection& c, std::int64_t user_id);

}  // namespace tapfold::server
