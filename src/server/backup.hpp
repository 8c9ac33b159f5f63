#pragma once
// Local backups: writing one, listing, pruning and inspecting them, when one is due, and a
// backup with its cloud-folder copy.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server {

// Writes backups/backup-{stamp}.db in the data folder and answers its path.
Result<std::filesystem::path> make_local_backup(db::DbPool& pool, const std::filesystem::path& data_dir);
// The local backups of the folder, oldest first.
Result<std::vector<std::filesystem::path>> list_local_backups(const std::filesystem::path& backups_dir);
// True when the data folder's backups hold no .db file, cannot be read, or the newest
// .db file is older than the given hours (or dated in the future).
bool backup_due(const std::filesystem::path& data_dir, int hours);
// Deletes the oldest local backups beyond `keep` (never fewer than 7 kept); answers how many went.
Result<std::size_t> prune_backups(const std::filesystem::path& backups_dir, std::size_t keep);
// Nothing when the backup opens with this PC's key and holds the main tables, else why not.
std::optional<std::string> inspect_backup(const std::filesystem::path& data_dir, const std::filesystem::path& backup);

enum class CloudCopyStatus { Copied, NoFolder, Failed };
struct CloudCopyOutcome {
    CloudCopyStatus status = CloudCopyStatus::NoFolder;
    std::filesystem::path path;
    std::string error;
};
struct BackupNowOutcome {
    std::filesystem::path local;
    CloudCopyOutcome copy;
};
// A local backup followed by the cloud-folder copy when one is set up.
Result<BackupNowOutcome> backup_now(ServerState& state);

}  // namespace tapfold::server
