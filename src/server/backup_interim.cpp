// Plain local backups: a VACUUM INTO copy under the same key, listed by age, pruned from the
// oldest and inspected by opening the copy with this PC's key.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "clock.hpp"
#include "db/columns.hpp"
#include "server/backup.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kKeepAfterBackup = 30;
constexpr std::size_t kKeepAtLeast = 7;

Error file_error(const std::error_code& ec) { return Error::io(ec.message()); }

// Relies on the caller's order, since it removes from the front: 33 files with keep 30 lose
// indexes 0 to 2. The early return also protects the unsigned subtraction, which would wrap for 5
// files and keep 30. A file that can't be removed is passed over and not counted.
void delete_oldest(const std::vector<fs::path>& oldest_first, std::size_t keep, std::size_t& deleted) {
    if (oldest_first.size() <= keep) return;
    for (std::size_t i = 0; i < oldest_first.size() - keep; ++i) {
        std::error_code ec;
        if (fs::remove(oldest_first[i], ec)) ++deleted;
    }
}

}  // namespace

Result<fs::path> make_local_backup(db::DbPool& pool, const fs::path& data_dir) {
    const fs::path dir = data_dir / "backups";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(file_error(ec));
    const fs::path target = dir / ("backup-" + clock::local_stamp(clock::now()) + ".db");
    TRY(db::with_conn(pool, [&](db::Connection& c) -> Result<void> {
        // SQLite refuses to VACUUM INTO a file that already has content, so a second backup under
        // the same stamp fails instead of overwriting the first.
        TRY(c.execute("VACUUM INTO ?1", target.string()));
        return {};
    }));
    // Pruning waits until the copy has succeeded, so a failed backup never costs an older one. The
    // new file is in this list and counts toward the 30.
    auto all = TRY(list_local_backups(dir));
    std::size_t deleted = 0;
    delete_oldest(all, kKeepAfterBackup, deleted);
    return target;
}

Result<std::vector<fs::path>> list_local_backups(const fs::path& backups_dir) {
    std::error_code ec;
    fs::directory_iterator it(backups_dir, ec);
    if (ec) return fail(file_error(ec));
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(file_error(ec));
        const auto& p = it->path();
        // Any other .db name is listed, not just backup-*, and so can be pruned; the
        // before-restore- files are neither listed nor counted against the limit.
        if (p.extension() != ".db" || p.filename().string().starts_with("before-restore-")) continue;
        // A separate code keeps one unreadable file from looking like a failed listing: that file
        // is left out and the loop goes on.
        std::error_code tec;
        auto t = fs::last_write_time(p, tec);
        if (!tec) found.emplace_back(t, p);
    }
    // Pairs sort by time first and by path on a tie, so files of equal age still come out in a
    // fixed order.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [t, p] : found) out.push_back(std::move(p));
    return out;
}

Result<std::size_t> prune_backups(const fs::path& backups_dir, std::size_t keep) {
    auto all = TRY(list_local_backups(backups_dir));
    std::size_t deleted = 0;
    // With 10 backups, keep 3 is raised to 7 and the 3 oldest go.
    delete_oldest(all, std::max(keep, kKeepAtLeast), deleted);
    return deleted;
}

std::optional<std::string> inspect_backup(const fs::path& data_dir, const fs::path& backup) {
    std::ifstream in(data_dir / "db.key", std::ios::binary);
    std::stringstream key_text;
    key_text << in.rdbuf();
    std::string key = key_text.str();
    if (!in || key.empty()) return "this PC's database key can't be read";
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    std::error_code ec;
    // Tested before opening, so that a missing file or a folder gets its own message instead of
    // the one about the key.
    if (!fs::is_regular_file(backup, ec)) return "the backup file can't be opened";
    auto conn = db::open_keyed(backup.string(), key);
    if (!conn) return "the backup doesn't open with this PC's key";
    for (const char* table : {"app_settings", "users", "menu_items", "orders", "order_items", "payments"}) {
        auto present = db::read_exists(**conn, "SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                       std::string(table));
        // A query that fails is reported like a failed open; only one that runs and answers false
        // means a missing table.
        if (!present) return "the backup doesn't open with this PC's key";
        if (!*present) return "the backup is missing some of the main tables";
    }
    return std::nullopt;
}

Result<BackupNowOutcome> backup_now(ServerState& state) {
    auto local = TRY(make_local_backup(state.pool, state.data_dir));
    return BackupNowOutcome{std::move(local), CloudCopyOutcome{}};
}

}  // namespace tapfold::server
