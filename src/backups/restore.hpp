#pragma once
// Restoring a cloud-folder copy: staged while the program runs as bar.db.restore (a complete
// database under this PC's key, with no sign-in sessions, whose copy status names the copy it
// came from as the last copy made, at that file's time), put in place at the next start
// (db/restore), and recorded in the restored database's audit log once it is open.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "db/pool.hpp"
#include "db/restore.hpp"
#include "error.hpp"

namespace tapfold::server {

// What a copy holds, read from the copy itself.
struct BackupSummary {
    std::string venue;
    std::int64_t orders = 0;
    std::optional<std::string> last_day;
};
Json to_json(const BackupSummary& s);

// The refusal of a copy that the password doesn't open (or that is no copy of this system).
inline constexpr std::string_view kPasswordDoesNotOpen =
    "that password doesn't open this backup (or it isn't a Tapfold backup)";

// Opens the copy read-only with the password, reads its summary, and exports it into
// bar.db.partial under this PC's key; renamed to bar.db.restore only when complete. An empty
// or wrong password is BadRequest, never a server fault; a failure leaves any earlier staged
// restore as it was.
Result<BackupSummary> restore_from_backup(const std::filesystem::path& data_dir, const std::filesystem::path& copy,
                                          const std::string& password);

// Writes the audit row of a restore applied at this start, in the restored database.
void record_applied_restore(const db::DbPool& pool, const db::AppliedRestore& applied);

}  // namespace tapfold::server
