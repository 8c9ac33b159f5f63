/*
 * Makes, lists, prunes and checks the local database backups. A new one is written by VACUUM INTO
 * to a work file, which finish_work_file flushes and renames to its .db name before the oldest are
 * pruned. The listing, the pruning and the due check share one scan, sorted oldest first. Making
 * and pruning both hold backup_lock, which isn't recursive, so code that already holds it must not
 * call either. backup_now goes on to the cloud copy only once the local backup stands.
 */
#include "backups/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "backups/cloud_copy.hpp"
#include "clock.hpp"
#include "core/util.hpp"
#include "db/key.hpp"
#include "log.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;

namespace {

// The count left after each new backup.
constexpr std::size_t kKeptBackups = 30;
// The floor for prune_backups: a caller asking to keep 0 still keeps 7.
constexpr std::size_t kFewestKept = 7;
// Files with this prefix are left out of the scan, so they are never pruned, don't use up one of
// the 30 places and don't count as a recent backup.
constexpr std::string_view kKeptByRestore = "before-restore-";

struct Listed {
    fs::path path;
    fs::file_time_type modified;
};

bool is_local_backup(const fs::path& p) {
    return p.extension() == ".db" && !p.filename().string().starts_with(kKeptByRestore);
}

// The local backups of a folder, oldest first (equal times by path); Io when unreadable.
Result<std::vector<Listed>> scan_local_backups(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(Error::io(dir.string() + ": " + ec.message(), ec));
    std::vector<Listed> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        if (!is_local_backup(it->path()) || !it->is_regular_file(entry_ec)) continue;
        auto t = it->last_write_time(entry_ec);
        // A file whose time can't be read, such as one deleted meanwhile, has no place in the
        // order and is left out.
        if (entry_ec) continue;
        out.push_back({it->path(), t});
    }
    std::ranges::sort(out, [](const Listed& a, const Listed& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    return out;
}

// Deletes the oldest beyond `keep`; failed deletions are skipped and not counted.
std::size_t delete_oldest(const std::vector<Listed>& oldest_first, std::size_t keep) {
    std::size_t deleted = 0;
    // Written as a sum because size() - keep would wrap around when there are fewer files than
    // `keep`. With 32 files and 30 to keep, indexes 0 and 1 are deleted.
    for (std::size_t i = 0; i + keep < oldest_first.size(); ++i) {
        std::error_code ec;
        if (fs::remove(oldest_first[i].path, ec)) ++deleted;
    }
    return deleted;
}

// Text that is valid UTF-8, with U+FFFD for each byte that starts no well-formed sequence.
std::string valid_utf8(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        char32_t cp = 0;
        std::size_t len = api::decode_utf8(s, cp);
        // A length of 0 means no well-formed sequence starts here. Only one byte is given up, so
        // the loop still advances and good text right after it survives.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, len));
            s.remove_prefix(len);
        }
    }
    return out;
}

Error errno_error(std::string_view what, const fs::path& p, int err) {
    return Error::io(fmt::format("{} {}: {}", what, p.string(), std::strerror(err)), err);
}

Result<void> fsync_path(const fs::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(errno_error("open", p, errno));
    const bool ok = ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) return fail(errno_error("flush", p, err));
    return {};
}

}  // namespace

Json to_json(const BackupFile& f) {
    return Json{{"name", f.name}, {"sizeBytes", f.size_bytes}, {"createdAt", f.created_at}};
}

std::string rfc3339_utc(fs::file_time_type t) {
    using namespace std::chrono;
    const auto sys = floor<nanoseconds>(file_clock::to_sys(t));
    const auto day = floor<days>(sys);
    const year_month_day ymd{day};
    const hh_mm_ss time{sys - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 500,000,000 ns
    // gives ".500", 250,000 ns gives ".000250" and 1,500 ns gives ".000001500".
    const auto ns = time.subseconds().count();
    if (ns % 1'000'000'000 == 0) {
    } else if (ns % 1'000'000 == 0) {
        out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
        out += fmt::format(".{:06}", ns / 1'000);
    } else {
        out += fmt::format(".{:09}", ns);
    }
    return out + "+00:00";
}

// A size or time that can't be read leaves that field at its default instead of failing the whole
// entry.
BackupFile backup_file_of(const fs::directory_entry& entry) {
    BackupFile f;
    f.name = valid_utf8(entry.path().filename().string());
    std::error_code ec;
    if (auto size = entry.file_size(ec); !ec) f.size_bytes = size;
    if (auto t = entry.last_write_time(ec); !ec) f.created_at = rfc3339_utc(t);
    return f;
}

// Side files are found by appending each suffix to the work file's full name. Files that don't
// exist are no error, so this can be called before a work file is made as well as after a failure.
void remove_work_file(const fs::path& work) {
    std::error_code ignored;
    fs::remove(work, ignored);
    for (const char* side : kWorkFileSides) fs::remove(fs::path(work.string() + side), ignored);
}

// An empty prefix matches every work file in the folder. Side files are matched by their own
// names, so they go even when their work file is already gone.
void remove_work_files(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool work = name.ends_with(kWorkExtension) ||
                          std::ranges::any_of(kWorkFileSides, [&](std::string_view side) {
                              return name.ends_with(std::string(kWorkExtension) + std::string(side));
                          });
        std::error_code ignored;
        if (work && name.starts_with(prefix) && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

// One mutex for the whole process, created at first use; it doesn't hold off another process.
std::mutex& backup_lock() {
    static std::mutex m;
    return m;
}

// Tries stem.db, then stem_2.db, stem_3.db and so on. It only picks a name and creates nothing, so
// the caller must hold a lock until the file exists, or two callers could get the same path.
fs::path free_path(const fs::path& folder, const std::string& stem, std::string_view ext) {
    fs::path p = folder / (stem + std::string(ext));
    std::error_code ec;
    for (int n = 2; fs::exists(p, ec); ++n) p = folder / fmt::format("{}_{}{}", stem, n, ext);
    return p;
}

Result<void> finish_work_file(const fs::path& work, const fs::path& final_path) {
    // The steps run in a lambda so that a failure in either the flush or the rename reaches the
    // one cleanup below.
    auto done = [&]() -> Result<void> {
        // The contents must be on disk before the rename; otherwise a power cut could leave the
        // final name on an incomplete file.
        TRY(fsync_path(work, O_RDONLY));
        if (::rename(work.c_str(), final_path.c_str()) != 0) return fail(errno_error("rename", work, errno));
        // The new name reaches the disk too, not only the file's pages.
        (void)fsync_path(final_path.parent_path(), O_RDONLY | O_DIRECTORY);
        return {};
    }();
    if (!done) remove_work_file(work);
    return done;
}

Result<fs::path> make_local_backup(db::DbPool& pool, const fs::path& data_dir) {
    const fs::path dir = data_dir / "backups";
    // Held until the function returns: the cleanup below removes all work files in the folder, and
    // would take another backup's unfinished one with it.
    std::lock_guard lock(backup_lock());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error::io(dir.string() + ": " + ec.message(), ec));
    // What a backup cut off by a hard exit or a power cut left behind.
    remove_work_files(dir, "");

    const fs::path target = free_path(dir, "backup-" + clock::local_stamp(clock::now()), ".db");
    fs::path work = target;
    work.replace_extension(kWorkExtension);
    // VACUUM INTO refuses a target that exists and isn't empty.
    remove_work_file(work);
    {
        // The block gives the connection back before the flush and the pruning, which don't need
        // it.
        auto conn = TRY(pool.get());
        if (auto r = conn->execute("VACUUM INTO ?1", work.string()); !r) {
            remove_work_file(work);
            return fail(r.error());
        }
    }
    TRY(finish_work_file(work, target));

    // Pruning comes last, so a failed backup never costs an old one. The new file counts too: with
    // 30 already there, the oldest goes.
    auto listed = TRY(scan_local_backups(dir));
    delete_oldest(listed, kKeptBackups);
    return target;
}

Result<std::vector<fs::path>> list_local_backups(const fs::path& backups_dir) {
    auto listed = TRY(scan_local_backups(backups_dir));
    std::vector<fs::path> out;
    out.reserve(listed.size());
    for (auto& l : listed) out.push_back(std::move(l.path));
    return out;
}

bool backup_due(const fs::path& data_dir, int hours) {
    auto listed = scan_local_backups(data_dir / "backups");
    // A folder that is missing or unreadable counts as due, like an empty one.
    if (!listed || listed->empty()) return true;
    auto modified = std::chrono::file_clock::to_sys(listed->back().modified);
    auto now = clock::now();
    // A newest backup dated in the future, as after the clock was set back, would otherwise hold
    // off backups until the clock caught up.
    if (modified > now) return true;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
    // Strictly more, in whole seconds: with 24 hours, an age of 86,400 s isn't due yet and 86,401
    // s is.
    return age.count() > static_cast<long long>(hours) * 3600;
}

Result<std::size_t> prune_backups(const fs::path& backups_dir, std::size_t keep) {
    std::lock_guard lock(backup_lock());
    auto listed = TRY(scan_local_backups(backups_dir));
    return delete_oldest(listed, std::max(keep, kFewestKept));
}

// Returns nothing when the backup passes, otherwise the reason in words for the user.
std::optional<std::string> inspect_backup(const fs::path& data_dir, const fs::path& backup) {
    auto key = db::read_db_key(data_dir);
    if (!key) return "this PC's database key can't be read";
    auto conn = db::open_with_key(backup.string(), *key, true);
    if (!conn || !db::use_local_cipher_settings(**conn, "main")) return "the backup file can't be opened";
    static constexpr std::array kMainTables = {"app_settings", "users", "menu_items", "orders", "order_items", "payments"};
    for (const char* table : kMainTables) {
        // The first real read of the file, where a key that doesn't fit it shows; hence the
        // wording when this query fails. The count after it tests only that the table can be read,
        // so an empty table passes.
        auto present = (*conn)->query_int("SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
        if (!present) return "the backup doesn't open with this PC's key";
        if (*present == 0) return "the backup is missing some of the main tables";
        // The table names are the fixed list above, never input.
        if (!(*conn)->query_int(std::string("SELECT count(*) FROM ") + table)) return "a main table in the backup can't be read";
    }
    return std::nullopt;
}

// Looks at the text alone and refuses ".." anywhere, so a name like "a..b.db" is turned away too.
bool leaves_its_folder(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find("..") != std::string_view::npos;
}

Result<fs::path> local_backup_path(const ServerState& state, std::string_view name) {
    if (leaves_its_folder(name)) return fail(Error::bad_request("invalid filename"));
    fs::path p = state.data_dir / "backups" / fs::path(std::string(name));
    std::error_code ec;
    if (name.empty() || !fs::is_regular_file(p, ec)) return fail(Error::not_found());
    return p;
}

Result<BackupNowOutcome> backup_now(ServerState& state) {
    BackupNowOutcome out;
    out.local = TRY(make_local_backup(state.pool, state.data_dir));
    // A failed copy doesn't fail the call: its result is turned into an outcome and returned
    // beside the local backup.
    out.copy = cloud_copy_outcome(copy_to_cloud_folder(state));
    return out;
}

}  // namespace tapfold::server
