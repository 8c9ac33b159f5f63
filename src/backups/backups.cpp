/*
 * Turns checked request input into calls to the backup, cloud-copy and restore functions, and
 * their results into JSON or a file download. Errors from those calls travel back to the caller
 * through TRY. The cloud settings live in the single app_settings row, so the handlers that change
 * them or make a copy finish through get_backups_cloud and answer with what is stored by then.
 * Staging a restore takes two steps, the staged file and then its audit entry, and the file is
 * removed again when the entry can't be written.
 */
#include "backups/backups.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "backups/backup.hpp"
#include "backups/cloud_copy.hpp"
#include "backups/restore.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"

namespace tapfold::server::api {
namespace fs = std::filesystem;

namespace {

Json files_json(const std::vector<BackupFile>& files) {
    Json out = Json::array();
    for (const auto& f : files) out.push_back(to_json(f));
    return out;
}

// RFC 6266: the name as a quoted string (ASCII, quotes and backslashes escaped, anything else
// replaced) and, when that changed it, the exact name percent-encoded as filename*.
std::string content_disposition(std::string_view name) {
    std::string quoted;
    std::string encoded;
    bool exact = true;
    for (unsigned char ch : name) {
        if (ch >= 0x20 && ch < 0x7F) {
            // Escaping leaves `exact` true, because a reader that undoes the backslashes gets the
            // same name back.
            if (ch == '"' || ch == '\\') quoted.push_back('\\');
            quoted.push_back(static_cast<char>(ch));
        } else {
            // Works byte by byte, so a two-byte character leaves two underscores: "é.db" gives
            // filename="__.db" and filename*=UTF-8''%C3%A9.db.
            quoted.push_back('_');
            exact = false;
        }
        if (std::isalnum(ch) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos)
            encoded.push_back(static_cast<char>(ch));
        else
            encoded += fmt::format("%{:02X}", ch);
    }
    std::string out = "attachment; filename=\"" + quoted + "\"";
    if (!exact) out += "; filename*=UTF-8''" + encoded;
    return out;
}

// Loads the whole file into memory. An empty file gives an empty string: inserting nothing sets
// the fail bit on `ss`, while only the bad bit of `in` counts as a read error.
Result<std::string> read_whole_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail(Error::io("open " + p.string()));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(Error::io("read " + p.string()));
    return std::move(ss).str();
}

// Where the folder may be: never Tapfold's own data folder or its backups folder.
bool is_own_folder(const ServerState& state, const fs::path& folder) {
    std::error_code ec;
    // Compares canonical forms, so a link or a path with ".." that leads to the data folder is
    // recognised too. The weak form also accepts a folder that does not exist yet, which matters
    // because this runs before the folder is made.
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    for (const fs::path& own : {state.data_dir, state.data_dir / "backups"}) {
        std::error_code own_ec;
        if (fs::weakly_canonical(own, own_ec) == canonical) return true;
    }
    return false;
}

// The folder text of a PUT, checked, made when missing and made canonical; "" clears it.
Result<std::string> cloud_folder_of(const ServerState& state, std::string_view sent) {
    const std::string text(trim_unicode(sent));
    if (text.empty()) return text;
    fs::path folder = fs::path(text).lexically_normal();
    // "/mnt/drive/" normalises to a path with an empty filename, and without this step its parent
    // would be the folder itself. A bare root such as "/" has no relative part, so it stays as it
    // is and is refused below.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // a trailing "/"
    if (!folder.is_absolute())
        return fail(Error::bad_request("give the whole folder path, e.g. G:\\My Drive\\Tapfold backups"));
    std::error_code ec;
    // Only the last level of the path may be missing. A mistyped path or an absent drive is
    // therefore reported instead of being created as a new tree of folders.
    if (!folder.has_relative_path() || !fs::is_directory(folder.parent_path(), ec))
        return fail(Error::bad_request("that folder isn't on this PC (is Google Drive for desktop installed and signed in?)"));
    if (is_own_folder(state, folder))
        return fail(Error::bad_request("choose a folder outside Tapfold's own data folder"));
    // Runs after every check on the path, so refused input makes no folder. It has to come before
    // fs::canonical, which fails for a path that does not exist.
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::io(text + ": " + ec.message(), ec));
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return fail(Error::io(text + ": " + ec.message(), ec));
    return canonical.string();
}

}  // namespace

Result<Json> get_backups(ServerState& state) {
    std::vector<BackupFile> files;
    std::error_code ec;
    // A failed open or step ends the loop, and whatever was collected until then is the answer.
    // `entry_ec` is separate so that one unreadable entry is skipped without ending the listing.
    for (fs::directory_iterator it(state.data_dir / "backups", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->path().extension() != ".db" || !it->is_regular_file(entry_ec)) continue;
        files.push_back(backup_file_of(*it));
    }
    // Sorts by name, not by time: "before-restore-..." files come ahead of "backup-..." files,
    // since 'e' is greater than 'a' in the second letter.
    std::ranges::sort(files, std::greater<>{}, &BackupFile::name);
    return files_json(files);
}

Result<Json> post_backups(ServerState& state) {
    const fs::path made = TRY(make_local_backup(state.pool, state.data_dir));
    std::error_code ec;
    fs::directory_entry entry(made, ec);
    if (!ec) entry.refresh(ec);
    if (ec) return fail(Error::io(made.string() + ": " + ec.message(), ec));
    return to_json(backup_file_of(entry));
}

Result<HttpResponse> get_backups_by_name_download(ServerState& state, const std::string& name) {
    // The name is untrusted until local_backup_path has accepted it; the read and the header below
    // rely on that check.
    const fs::path p = TRY(local_backup_path(state, name));
    HttpResponse res;
    res.body = TRY(read_whole_file(p));
    res.set_header("content-type", "application/octet-stream");
    res.set_header("content-disposition", content_disposition(name));
    return res;
}

Result<Json> get_backups_cloud(ServerState& state) { return to_json(TRY(cloud_copy_status(state))); }

Result<Json> put_backups_cloud(ServerState& state, const Actor& actor, const CloudInput& input) {
    const std::string folder = TRY(cloud_folder_of(state, input.folder));
    std::optional<std::string> password;
    if (input.password) {
        std::string trimmed(trim_unicode(*input.password));
        // A password of nothing but whitespace counts as not sent, so the stored one stays and
        // can't be cleared through this route.
        if (!trimmed.empty()) {
            // Counts characters, while write_copy checks bytes. Eight characters take at least
            // eight bytes in UTF-8, so a password accepted here also passes there.
            if (unicode_length(trimmed) < 8) return fail(Error::bad_request("the backup password needs at least 8 characters"));
            password = std::move(trimmed);
        }
    }
    // Password, folder and audit entry share one transaction. The audit text names the folder but
    // leaves the password out.
    TRY(db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        if (password) TRY(c.execute("UPDATE app_settings SET backup_password = ?1 WHERE id = 'singleton'", *password));
        TRY(c.execute("UPDATE app_settings SET backup_folder = ?1 WHERE id = 'singleton'", folder));
        return write_audit(c, actor, "settings", "backup.cloud",
                           "Google Drive backup folder set to " + (folder.empty() ? std::string("(none)") : folder));
    }));
    return get_backups_cloud(state);
}

Result<Json> post_backups_cloud_copy(ServerState& state) {
    // The local backup comes first and remains even when no folder is set or the copy fails. It
    // must have returned before the copy starts, since both take backup_lock(), which is not
    // recursive.
    TRY(make_local_backup(state.pool, state.data_dir));
    auto copied = TRY(copy_to_cloud_folder(state));
    if (!copied) return fail(Error::bad_request("choose the Google Drive folder first"));
    return get_backups_cloud(state);
}

Result<Json> get_backups_restore_files(ServerState&, const FolderQuery& query) {
    const fs::path folder(std::string(trim_unicode(query.folder)));
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return fail(Error::bad_request("that folder isn't on this PC"));
    return files_json(list_cloud_backups(folder));
}

Result<Json> post_backups_restore(ServerState& state, const Actor& actor, const RestoreInput& input) {
    const std::string& name = input.name;
    // The name is joined to the folder below, so it must be a plain file name; otherwise it could
    // lead out of the folder the user chose.
    if (leaves_its_folder(name) || !name.ends_with(".tfbackup"))
        return fail(Error::bad_request("choose one of the backups in the list"));
    const fs::path copy = fs::path(std::string(trim_unicode(input.folder))) / name;
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec)) return fail(Error::not_found());
    // Staging has to come before the audit entry, whose text needs the venue and order count from
    // the summary.
    const BackupSummary summary = TRY(restore_from_backup(state.data_dir, copy, input.password));
    auto noted = db::write_tx(state.pool, [&](db::Connection& c) -> Result<void> {
        return write_audit(c, actor, "settings", "backup.restore",
                           fmt::format("Restore staged from {} ({}, {} orders)", name, summary.venue, summary.orders));
    });
    if (!noted) {
        // Refused, so not staged either: the next start must not apply a restore nobody was told of.
        std::error_code ignored;
        fs::remove(state.data_dir / "bar.db.restore", ignored);
        return fail(noted.error());
    }
    return to_json(summary);
}

}  // namespace tapfold::server::api
