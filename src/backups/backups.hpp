#pragma once
// The backup routes of the Settings screen: local backups, the cloud-folder settings and
// copies, and staging a restore.
#include <optional>
#include <string>

#include "core/actor.hpp"
#include "core/http.hpp"
#include "core/request_reader.hpp"
#include "error.hpp"
#include "server/state.hpp"

namespace tapfold::server::api {

struct CloudInput {
    std::string folder;
    std::optional<std::string> password;  // missing or null: unchanged
    static constexpr std::string_view record_name = "CloudInput";
    static constexpr auto fields = std::tuple{field("folder", &CloudInput::folder), field("password", &CloudInput::password)};
};

struct RestoreInput {
    std::string folder;
    std::string name;
    std::string password;
    static constexpr std::string_view record_name = "RestoreInput";
    static constexpr auto fields = std::tuple{field("folder", &RestoreInput::folder), field("name", &RestoreInput::name),
                                              field("password", &RestoreInput::password)};
};

struct FolderQuery {
    std::string folder;
    static constexpr bool in_query = true;
    static constexpr std::string_view record_name = "FolderQuery";
    static constexpr auto fields = std::tuple{field("folder", &FolderQuery::folder)};
};

// GET /api/backups: every ".db" file of the backups folder (kept restore files too), by name
// descending; [] when the folder can't be read.
Result<Json> get_backups(ServerState& state);
// POST /api/backups: a local backup now, answered as its BackupFile.
Result<Json> post_backups(ServerState& state);
// GET /api/backups/:name/download: the file's bytes as an attachment.
Result<HttpResponse> get_backups_by_name_download(ServerState& state, const std::string& name);
// GET /api/backups/cloud: the cloud-folder status.
Result<Json> get_backups_cloud(ServerState& state);
// PUT /api/backups/cloud: sets the folder (absolute, with an existing parent, made when
// missing, stored canonical, never the data folder or its backups) and optionally the password.
Result<Json> put_backups_cloud(ServerState& state, const Actor& actor, const CloudInput& input);
// POST /api/backups/cloud/copy: a local backup, then a copy; the status after it.
Result<Json> post_backups_cloud_copy(ServerState& state);
// GET /api/backups/restore/files?folder=: the copies in a folder of this PC, newest first.
Result<Json> get_backups_restore_files(ServerState& state, const FolderQuery& query);
// POST /api/backups/restore: stages a copy for the next start; its summary.
Result<Json> post_backups_restore(ServerState& state, const Actor& actor, const RestoreInput& input);

}  // namespace tapfold::server::api
