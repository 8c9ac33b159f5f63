#pragma once
// Local backups: complete copies of the database in the data folder's `backups` folder, each
// encrypted under this PC's key, at most 30 kept. Also `backup_now`, the local backup followed
// by the cloud-folder copy, which the daily check and the support link's fixes call.
//
// A backup is whole or absent: it is written under a work name ending ".partial" and takes its
// final name only when complete, so a crash or a full disk never leaves a partial file that is
// listed, counted as due or kept in place of a good one. One lock serialises every backup,
// copy and restore staging of the process.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "db/pool.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server {

// One backup file as the API shows it, read from the folder listing alone.
struct BackupFile {
    std::string name;  // invalid UTF-8 shown as U+FFFD
    std::uint64_t size_bytes = 0;
    std::string created_at;  // last modified, RFC 3339 UTC with "+00:00"; "" when unreadable
};
Json to_json(const BackupFile& f);
BackupFile backup_file_of(const std::filesystem::directory_entry& entry);
// "2024-11-08T22:40:09.500+00:00": as many fraction digits as the time needs (0, 3, 6 or 9).
std::string rfc3339_utc(std::filesystem::file_time_type t);

// Held by every backup, cloud-folder copy and restore staging while it writes.
std::mutex& backup_lock();

// The path "folder/stem{ext}", or "folder/stem_2{ext}", "_3", ... when that name is taken, so
// two files made in the same second keep apart.
std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& stem, std::string_view ext);
// A file being written takes its final name only when complete; until then it is a work file,
// "{name}.partial", and SQLite may keep its journal files beside it.
inline constexpr std::string_view kWorkExtension = ".partial";
inline constexpr std::array<const char*, 3> kWorkFileSides = {"-journal", "-wal", "-shm"};
// The restore staging's work file, in the data folder.
inline constexpr std::string_view kRestoreWorkName = "bar.db.partial";
// Removes a work file and the journal files beside it; whatever is not there is skipped.
void remove_work_file(const std::filesystem::path& work);
// Removes every work file of the folder whose name starts with `prefix`, with its journal
// files: what a backup, copy or restore staging that was cut off left. Finished files are
// never touched.
void remove_work_files(const std::filesystem::path& folder, std::string_view prefix);
// Flushes a finished work file to disk and renames it to its final name; on failure the work
// file is removed.
Result<void> finish_work_file(const std::filesystem::path& work, const std::filesystem::path& final_path);

// Writes "backup-{local stamp}.db" by VACUUM INTO, then keeps the newest 30. The new path.
Result<std::filesystem::path> make_local_backup(db::DbPool& pool, const std::filesystem::path& data_dir);
// The local backups (".db", not "before-restore-..."), oldest first by modification time;
// Io when the folder can't be read.
Result<std::vector<std::filesystem::path>> list_local_backups(const std::filesystem::path& backups_dir);
// True when no local backup is there or the newest is more than `hours` old (or dated in the
// future). The files a restore kept do not count as the day's backup.
bool backup_due(const std::filesystem::path& data_dir, int hours);
// Deletes the oldest local backups beyond `keep` (never fewer than 7 kept); how many went.
Result<std::size_t> prune_backups(const std::filesystem::path& backups_dir, std::size_t keep);
// Nothing when the backup opens read-only with this PC's key and holds the main tables; else
// what is wrong, as a sentence for people.
std::optional<std::string> inspect_backup(const std::filesystem::path& data_dir, const std::filesystem::path& backup);
// Whether a file name from a request could reach outside its folder ("/", "\\" or "..").
bool leaves_its_folder(std::string_view name);
// The path of a file of the backups folder named in a request: BadRequest "invalid filename"
// for a name with "/", "\" or "..", NotFound unless it is a regular file there.
Result<std::filesystem::path> local_backup_path(const ServerState& state, std::string_view name);

enum class CloudCopyStatus { Copied, NoFolder, Failed };
struct CloudCopyOutcome {
    CloudCopyStatus status = CloudCopyStatus::NoFolder;
    std::filesystem::path path;  // Copied: the new copy
    std::string error;           // Failed: the text recorded in last_cloud_error
};
struct BackupNowOutcome {
    std::filesystem::path local;
    CloudCopyOutcome copy;
};
// A local backup, then the cloud-folder copy. Fails only when the local backup fails; the
// copy's outcome comes back beside it, and callers report a failed copy.
Result<BackupNowOutcome> backup_now(ServerState& state);

}  // namespace tapfold::server
