#pragma once
#include <filesystem>

#include "error.hpp"

namespace tapfold::db {

// Puts a staged bar.db.restore in place of bar.db, keeping the old files in backups/ as
// "before-restore-{time}...". Answers whether a restore was applied.
Result<bool> apply_pending_restore(const std::filesystem::path& data_dir);

}  // namespace tapfold::db
