#pragma once
// Cloud-folder copies: the whole database exported into a folder that a cloud drive
// synchronises, encrypted under the owner's backup password so another PC can restore it.
// The outcome of the last copy is kept in app_settings (last_cloud_copy, last_cloud_error).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backups/backup.hpp"
#include "core/http.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server {

struct CloudStatus {
    std::string folder;
    bool folder_found = false;
    std::vector<std::string> detected;
    bool password_set = false;
    std::string last_copy;
    std::string last_error;
    std::vector<BackupFile> files;
};
Json to_json(const CloudStatus& s);

// Copies the live database into the cloud folder as "Tapfold backup {venue} {stamp}.tfbackup".
// Nothing (and nothing recorded) when no folder is set; otherwise the outcome is recorded in
// the settings row and a failure is returned too. A copy made while only the pruning of old
// copies failed is a success (the pruning problem is logged).
Result<std::optional<std::filesystem::path>> copy_to_cloud_folder(ServerState& state);
// The same, as the outcome `backup_now` hands its callers.
CloudCopyOutcome cloud_copy_outcome(const Result<std::optional<std::filesystem::path>>& copied);

Result<CloudStatus> cloud_copy_status(ServerState& state);
// The ".tfbackup" files of a folder, newest first; empty when it can't be read.
std::vector<BackupFile> list_cloud_backups(const std::filesystem::path& folder);
// Keeps the newest 30 copies named "Tapfold backup ...tfbackup"; Io when the folder can't be read.
Result<void> prune_cloud_copies(const std::filesystem::path& folder);
// The cloud-drive folders found, each joined with "Tapfold backups".
std::vector<std::string> cloud_folder_suggestions(const std::vector<std::filesystem::path>& roots);
// At start-up: removes the work files of backups, cloud-folder copies and restore stagings that
// a hard exit or a power cut cut off, with their journal files; finished files stay.
void remove_cut_off_work_files(const db::DbPool& pool, const std::filesystem::path& data_dir);
// The venue's name as it goes into a copy's name: letters, digits, spaces and hyphens only,
// trimmed; "venue" when nothing is left.
std::string venue_part(std::string_view venue_name);

}  // namespace tapfold::server
