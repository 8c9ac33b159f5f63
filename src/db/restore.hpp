#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace tapfold::db {

// A restore put in place at this start: the old database is kept in backups/ as
// "before-restore-{stamp}.db" (when there was one).
struct AppliedRestore {
    std::string stamp;
    bool kept_old_database = false;
};

// Puts a staged bar.db.restore in place of bar.db, keeping the old files in backups/ as
// "before-restore-{stamp}.db" with its side files under the names the engine pairs with it;
// then the kept database's log is folded into it. All or nothing: a failure puts every moved
// file back and leaves the restore staged for the next start. Nothing when none is staged.
Result<std::optional<AppliedRestore>> apply_pending_restore(const std::filesystem::path& data_dir);

}  // namespace tapfold::db
