/*
 * Writes password-encrypted copies of the database to the folder chosen in the settings, and
 * lists, prunes and reports on them. A copy reads its settings, exports into a work file through
 * an attached database, renames that file into place and prunes old copies, then records success
 * or failure in app_settings, where cloud_copy_status reads it back. Writing and the removal of
 * cut-off work files hold backup_lock(), so neither can disturb the other. The file name prefix
 * "Tapfold backup " ties these steps together: pruning and cleaning up in the cloud folder touch
 * only names that begin with it.
 */
#include "backups/cloud_copy.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <locale>
#include <stdexcept>

#include <fmt/format.h>

#include "clock.hpp"
#include "core/util.hpp"
#include "log.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptCopies = 30;
// Measured on the stored text, so it also catches a password that was never set.
constexpr std::size_t kShortestStoredPassword = 8;  // bytes

struct CopySettings {
    std::string folder;
    std::string password;
    std::string venue_name;
};

Result<CopySettings> read_copy_settings(const db::DbPool& pool) {
    return db::with_conn(pool, [](db::Connection& c) -> Result<CopySettings> {
        auto st = TRY(c.prepare("SELECT backup_folder, backup_password, venue_name FROM app_settings WHERE id = 'singleton'"));
        // A missing settings row is an error, not empty settings, so it can't be mistaken for "no
        // folder chosen".
        if (!TRY(st.step())) return fail(db::Connection::no_row_error());
        return CopySettings{st.text(0), st.text(1), st.text(2)};
    });
}

std::string remove_all(std::string text, std::string_view what) {
    // The search resumes at the place of the erasure, not after it, because the following text has
    // moved there. `what` must not be empty: an empty match erases nothing and the loop would not
    // end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

// Letters and digits by the C library's Unicode tables; where the UTF-8 locale is missing,
// every non-ASCII character counts as a letter.
bool kept_in_venue_part(char32_t cp) {
    // ASCII is decided without the locale. Dots, slashes, colons and quotes are dropped here,
    // which keeps the result usable inside a file name.
    if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) || cp == U' ' || cp == U'-';
    // Looked up once, on the first non-ASCII character, and a failed lookup is remembered as null.
    // The locale is static as well, because the facet pointer is valid only while a locale holding
    // it exists.
    static const std::ctype<wchar_t>* unicode = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }();
    return !unicode || unicode->is(std::ctype_base::alnum, static_cast<wchar_t>(cp));
}

}  // namespace

Json to_json(const CloudStatus& s) {
    Json files = Json::array();
    for (const auto& f : s.files) files.push_back(to_json(f));
    return Json{{"folder", s.folder},       {"folderFound", s.folder_found}, {"detected", s.detected},
                {"passwordSet", s.password_set}, {"lastCopy", s.last_copy},    {"lastError", s.last_error},
                {"files", std::move(files)}};
}

// Reduces a venue name to what may stand in a file name: "Joe's Bar & Grill" becomes "Joes Bar
// Grill", with both spaces around the dropped "&" kept. The result is never empty. write_copy and
// remove_cut_off_work_files must both build names with it, or leftovers would no longer match
// their prefix.
std::string venue_part(std::string_view venue_name) {
    std::string kept;
    std::string_view rest = venue_name;
    while (!rest.empty()) {
        char32_t cp = 0;
        std::size_t len = api::decode_utf8(rest, cp);
        // Length 0 means the bytes here don't decode. Dropping a single byte guarantees progress
        // and lets decoding pick up again at the next valid character.
        if (len == 0) {
            rest.remove_prefix(1);
            continue;
        }
        if (kept_in_venue_part(cp)) kept.append(rest.substr(0, len));
        rest.remove_prefix(len);
    }
    std::string out(api::trim_unicode(kept));
    return out.empty() ? "venue" : out;
}

std::vector<BackupFile> list_cloud_backups(const fs::path& folder) {
    std::vector<BackupFile> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->path().extension() != ".tfbackup" || !it->is_regular_file(entry_ec)) continue;
        out.push_back(backup_file_of(*it));
    }
    // Comparing the texts gives time order because all are UTC in one format. Fractions of
    // different length still sort correctly, since '+' comes before '.' and the digits: "09+00:00"
    // < "09.500+00:00" < "09.500100+00:00". Unreadable times are "" and end up last.
    std::ranges::stable_sort(out, [](const BackupFile& a, const BackupFile& b) { return a.created_at > b.created_at; });
    return out;
}

Result<void> prune_cloud_copies(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(Error::io(folder.string() + ": " + ec.message(), ec));
    std::vector<std::pair<fs::file_time_type, fs::path>> copies;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& p = it->path();
        std::error_code entry_ec;
        // The owner's other files may share this folder, so both the extension and the name prefix
        // must match before a file can be counted or deleted.
        if (p.extension() != ".tfbackup" || !p.stem().string().starts_with("Tapfold backup ") || !it->is_regular_file(entry_ec))
            continue;
        auto t = it->last_write_time(entry_ec);
        // A copy whose time can't be read is left out, so it is neither deleted nor counted among
        // the kept ones.
        if (!entry_ec) copies.emplace_back(t, p);
    }
    std::ranges::stable_sort(copies, {}, &std::pair<fs::file_time_type, fs::path>::first);
    // Oldest first, so the surplus is at the front: 32 copies delete indexes 0 and 1. Adding on
    // the left avoids size() - kKeptCopies, which would wrap around to a huge number with fewer
    // than 30 copies.
    for (std::size_t i = 0; i + kKeptCopies < copies.size(); ++i) {
        std::error_code ignored;
        // A file that can't be removed now is still in the folder at the next prune and is tried
        // again then.
        fs::remove(copies[i].second, ignored);
    }
    return {};
}

// The suggested folders need not exist. Their roots do when they come from cloud_drive_roots,
// which is enough for the settings route to create the last level.
std::vector<std::string> cloud_folder_suggestions(const std::vector<fs::path>& roots) {
    std::vector<std::string> out;
    for (const auto& r : roots) out.push_back((r / "Tapfold backups").string());
    return out;
}

namespace {

std::vector<fs::path> cloud_drive_roots() {
    std::vector<fs::path> roots;
    std::error_code ec;
#ifdef _WIN32
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        fs::path p = std::string(1, letter) + ":\\My Drive";
        if (fs::is_directory(p, ec)) roots.push_back(p);
    }
#endif
    if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) {
        const fs::path home(profile);
        for (const fs::path& sub : {fs::path("My Drive"), fs::path("Google Drive") / "My Drive", fs::path("Google Drive")}) {
            fs::path p = home / sub;
            // A profile folder can already be in the list from the drive letters, so equal paths
            // are added once. "Google Drive" and the "My Drive" inside it are different paths and
            // may both appear.
            if (fs::is_directory(p, ec) && std::ranges::find(roots, p) == roots.end()) roots.push_back(p);
        }
    }
    return roots;
}

// The copy itself, once the folder is known; every failure here is recorded by the caller.
Result<fs::path> write_copy(ServerState& state, const CopySettings& s) {
    if (s.password.size() < kShortestStoredPassword)
        return fail(Error::bad_request("set a backup password of at least 8 characters first"));
    const fs::path folder(s.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail(Error::bad_request("the backup folder " + s.folder + " isn't there (is Google Drive running?)"));

    // Taken after the cheap checks, so a missing password or folder is reported without waiting
    // for a running backup. It is held until the prune is done; a caller that already held it
    // would deadlock.
    std::lock_guard lock(backup_lock());
    const auto l = clock::to_local(clock::now());
    const std::string stamp =
        fmt::format("{:04}-{:02}-{:02} {:02}{:02}{:02}", l.year, l.month, l.day, l.hour, l.minute, l.second);
    const fs::path target = free_path(folder, "Tapfold backup " + venue_part(s.venue_name) + " " + stamp, ".tfbackup");
    fs::path work = target;
    work.replace_extension(kWorkExtension);
    // ATTACH opens a file that already exists, so remains of a cut-off copy with this name must go
    // first or the export would run into them.
    remove_work_file(work);
    // From here on only the work file and its journal in the backup folder are written: a full
    // disk is that folder's, and the owner frees space there, not on this computer's disk.
    auto in_folder = [&](Error e) {
        return std::move(e).full_elsewhere("the backup folder " + s.folder + " is full: free some space on its drive and try again");
    };
    {
        auto conn = TRY(state.pool.get());
        // Path and password are bound; the copy is keyed with the password alone.
        if (auto attached = conn->execute("ATTACH DATABASE ?1 AS cloudcopy KEY ?2", work.string(), s.password); !attached)
            return fail(in_folder(attached.error()));
        // Copies the whole open database into the attached one, decrypting with the connection's
        // key and encrypting with the password. The copy can therefore be opened without this PC's
        // key.
        auto exported = conn->execute("SELECT sqlcipher_export('cloudcopy')");
        (void)conn->exec("DETACH DATABASE cloudcopy");
        if (!exported) {
            remove_work_file(work);
            return fail(in_folder(exported.error()));
        }
    }
    // No removal is needed on this path, because finish_work_file deletes the work file itself
    // when it fails.
    if (auto finished = finish_work_file(work, target); !finished) return fail(in_folder(finished.error()));
    // The new copy is already complete under its final name, so trouble with old ones is logged
    // and does not turn the result into a failure.
    if (auto pruned = prune_cloud_copies(folder); !pruned)
        log::get("tapfold_lib::backup")->warn("pruning old cloud-folder copies failed: {}", pruned.error().display());
    return target;
}

}  // namespace

// Returns an empty optional when no folder is set, and records nothing in that case. Otherwise the
// outcome is stored whether the copy worked or not: success sets the time and clears the error,
// while failure sets only the error, so the time of the last good copy survives.
Result<std::optional<fs::path>> copy_to_cloud_folder(ServerState& state) {
    auto settings = TRY(read_copy_settings(state.pool));
    if (settings.folder.empty()) return std::optional<fs::path>{};
    auto copied = write_copy(state, settings);
    auto recorded = db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        if (copied) {
            TRY(c.execute("UPDATE app_settings SET last_cloud_copy = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
                          "last_cloud_error = '' WHERE id = 'singleton'"));
        } else {
            TRY(c.execute("UPDATE app_settings SET last_cloud_error = ?1 WHERE id = 'singleton'",
                          remove_all(copied.error().told(), "bad request: ")));
        }
        return {};
    });
    // The copy's own error goes first, so a failure to record it can't hide the reason the copy
    // failed.
    if (!copied) return fail(copied.error());
    if (!recorded) return fail(recorded.error());
    return std::optional<fs::path>{*copied};
}

void remove_cut_off_work_files(const db::DbPool& pool, const fs::path& data_dir) {
    // With the lock held no backup or copy is in progress, so a work file found here is a leftover
    // and not one still being written.
    std::lock_guard lock(backup_lock());
    // The empty prefix matches every work file, which is fine in the backups folder because it is
    // Tapfold's own.
    remove_work_files(data_dir / "backups", "");
    remove_work_file(data_dir / kRestoreWorkName);
    // In the cloud folder only this venue's own copies: the folder is the owner's, and a cloud
    // drive may bring other files there.
    if (auto s = read_copy_settings(pool); s && !s->folder.empty())
        remove_work_files(fs::path(s->folder), "Tapfold backup " + venue_part(s->venue_name) + " ");
}

CloudCopyOutcome cloud_copy_outcome(const Result<std::optional<fs::path>>& copied) {
    if (!copied) return {CloudCopyStatus::Failed, {}, remove_all(copied.error().told(), "bad request: ")};
    // Two layers: the Result says whether the copy failed, the optional inside it whether a folder
    // was set at all.
    if (!*copied) return {CloudCopyStatus::NoFolder, {}, {}};
    return {CloudCopyStatus::Copied, **copied, {}};
}

Result<CloudStatus> cloud_copy_status(ServerState& state) {
    CloudStatus s = TRY(db::with_conn(state.pool, [](db::Connection& c) -> Result<CloudStatus> {
        auto st = TRY(c.prepare("SELECT backup_folder, backup_password, last_cloud_copy, last_cloud_error "
                                "FROM app_settings WHERE id = 'singleton'"));
        if (!TRY(st.step())) return fail(db::Connection::no_row_error());
        CloudStatus out;
        out.folder = st.text(0);
        // Only whether a password is set leaves this function; the text itself is not put in the
        // status.
        out.password_set = !st.is_null(1) && !st.text(1).empty();
        out.last_copy = st.text(2);
        out.last_error = st.text(3);
        return out;
    }));
    // Runs after with_conn has returned, so a slow cloud drive doesn't keep a database connection
    // busy while its folder is listed.
    if (!s.folder.empty()) {
        std::error_code ec;
        s.folder_found = fs::is_directory(s.folder, ec);
        s.files = list_cloud_backups(s.folder);
    }
    s.detected = cloud_folder_suggestions(cloud_drive_roots());
    return s;
}

}  // namespace tapfold::server
