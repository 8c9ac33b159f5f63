#pragma once
// Local backups: when one is due, and writing one.
#include <filesystem>

#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server {

// True when the data folder's backups hold no .db file, cannot be read, or the newest
// .db file is older than the given hours (or dated in the future).
bool backup_due(const std::filesystem::path& data_dir, int hours);
// Writes a local backup and answers its path.
Result<std::filesystem::path> backup_now(ServerState& state);

}  // namespace tapfold::server
