#pragma once
// The database key: 64 lower-case hex characters in db.key beside bar.db.
#include <cstddef>
#include <filesystem>
#include <string>

#include "error.hpp"

namespace tapfold::db {

// A key's length in characters.
inline constexpr std::size_t kKeyLength = 64;

// Loads db.key from the data folder, or makes a new key when neither db.key nor bar.db exists.
// A key file that is unreadable, blank or malformed while bar.db exists stops with Io and is
// never overwritten: it may hold the only key of that database. One far longer than a key is
// refused at once, read no further ("db.key is not a key"), whether bar.db exists or not.
Result<std::string> load_or_create_db_key(const std::filesystem::path& data_dir);

// Reads this PC's key from db.key (trimmed), never making one: Io when it is missing,
// unreadable, blank or far longer than a key.
Result<std::string> read_db_key(const std::filesystem::path& data_dir);

// 32 random bytes as 64 lower-case hex characters.
std::string new_key_text();
bool is_key_text(std::string_view s);

// Writes a file that others read: a temporary file with owner-only rights, flushed, then
// renamed into place.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tapfold::db
