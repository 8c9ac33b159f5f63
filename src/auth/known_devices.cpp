/*
 * Keeps one row per account and hashed device id, whose last_used_at decides both whether the
 * device still counts and which rows go first. The functions run on the caller's connection and
 * open no transaction, so remember_device's three statements stand or fall together only inside
 * one of the caller's.
 */
#include "auth/known_devices.hpp"

#include <spdlog/fmt/fmt.h>

#include "auth/auth.hpp"
#include "auth/login_attempts.hpp"

namespace tapfold::server {
namespace {

// The SQLite date modifier of a year back from now.
std::string year_back() { return fmt::format("-{} seconds", kDeviceKept.count()); }

}  // namespace

Result<bool> is_known_device(db::Connection& c, std::string_view device_id, std::int64_t user_id) {
    const auto known = TRY(c.query_int(
        "SELECT EXISTS (SELECT 1 FROM known_devices WHERE user_id = ?1 AND device_hash = ?2\n"
        "               AND last_used_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?3))",
        user_id, session_token_hash(device_id), year_back()));
    return known != 0;
}

Result<void> remember_device(db::Connection& c, std::string_view device_id, std::int64_t user_id) {
    TRY(c.execute("INSERT INTO known_devices (user_id, device_hash) VALUES (?1, ?2)\n"
                  "  ON CONFLICT (user_id, device_hash)\n"
                  "  DO UPDATE SET last_used_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
                  user_id, session_token_hash(device_id)));
    // Runs after the upsert so that the device just noted competes with a fresh time: with ten
    // kept, an eleventh pushes out the one with the oldest last_used_at.
    TRY(c.execute("DELETE FROM known_devices WHERE user_id = ?1 AND device_hash NOT IN (\n"
                  "  SELECT device_hash FROM known_devices WHERE user_id = ?1\n"
                  "  ORDER BY last_used_at DESC LIMIT ?2)",
                  user_id, static_cast<std::int64_t>(kDevicesPerAccount)));
    // The cut-off is the exact opposite of the test in is_known_device, so a row is deleted here
    // only once it has stopped counting there. It covers every account, not just this one.
    TRY(c.execute("DELETE FROM known_devices WHERE last_used_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)",
                  year_back()));
    return {};
}

Result<void> forget_devices(db::Connection& c, std::int64_t user_id) {
    TRY(c.execute("DELETE FROM known_devices WHERE user_id = ?1", user_id));
    return {};
}

}  // namespace tapfold::server
