#include "backups/restore.hpp"

#include <mutex>

#include <sqlcipher/sqlite3.h>

#include "backups/backup.hpp"
#include "clock.hpp"
#include "core/audit.hpp"
#include "db/key.hpp"
#include "log.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;

namespace {

Result<BackupSummary> read_summary(db::Connection& c) {
    auto st = TRY(c.prepare("SELECT (SELECT venue_name FROM app_settings WHERE id = 'singleton'), "
                            "(SELECT count(*) FROM orders), (SELECT MAX(business_day) FROM orders)"));
    if (!TRY(st.step())) return fail(db::Connection::no_row_error());
    if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_INTEGER)
        return fail(Error::internal("not a summary"));
    return BackupSummary{st.text(0), st.int64(1), st.opt_text(2)};
}

// When the copy was written, as the database keeps times; none when the file won't say.
std::optional<std::string> written_at(const fs::path& copy) {
    std::error_code ec;
    const auto t = fs::last_write_time(copy, ec);
    if (ec) return std::nullopt;
    return clock::utc_stamp(std::chrono::time_point_cast<clock::WallTime::duration>(std::chrono::file_clock::to_sys(t)));
}

// A copy is exported before its own success is recorded, so it carries the copy status from
// before it. The restored database says instead what is true of it: this copy was made then.
// A copy from a build without the status columns is left as it is.
Result<void> note_copy_as_last(db::Connection& c, const std::optional<std::string>& copied_at) {
    if (!copied_at) return {};
    if (TRY(c.query_int("SELECT count(*) FROM pragma_table_info('app_settings') "
                        "WHERE name IN ('last_cloud_copy', 'last_cloud_error')")) != 2)
        return {};
    TRY(c.execute("UPDATE app_settings SET last_cloud_copy = ?1, last_cloud_error = '' WHERE id = 'singleton'",
                  *copied_at));
    return {};
}

// Exports the copy into the work file, keyed with this PC's key, without sign-in sessions and
// with the copy as the last one made.
Result<void> export_copy(const fs::path& work, const fs::path& copy, const std::string& password,
                         const std::string& key) {
    auto conn = TRY(db::open_with_key(work.string(), key, false));
    TRY(db::use_local_cipher_settings(*conn, "main"));
    // The copy is attached read-only; its path and the password are bound.
    TRY(conn->execute("ATTACH DATABASE ?1 AS copy KEY ?2", db::file_uri(copy.string(), "mode=ro"), password));
    auto exported = conn->execute("SELECT sqlcipher_export('main', 'copy')");
    (void)conn->exec("DETACH DATABASE copy");
    if (!exported) return fail(exported.error());
    // Nobody stays signed in across a restore.
    if (TRY(conn->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sessions'")) > 0)
        TRY(conn->execute("DELETE FROM sessions"));
    TRY(note_copy_as_last(*conn, written_at(copy)));
    return {};
}

}  // namespace

Json to_json(const BackupSummary& s) {
    return Json{{"venue", s.venue}, {"orders", s.orders}, {"lastDay", s.last_day ? Json(*s.last_day) : Json(nullptr)}};
}

Result<BackupSummary> restore_from_backup(const fs::path& data_dir, const fs::path& copy, const std::string& password) {
    const std::string key = TRY(db::read_db_key(data_dir));
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec)) return fail(Error::not_found());
    if (password.empty()) return fail(Error::bad_request(std::string(kPasswordDoesNotOpen)));
    BackupSummary summary;
    {
        auto conn = TRY(db::open_with_key(copy.string(), password, true));
        auto read = read_summary(*conn);
        if (!read) return fail(Error::bad_request(std::string(kPasswordDoesNotOpen)));
        summary = std::move(*read);
    }

    std::lock_guard lock(backup_lock());
    const fs::path work = data_dir / kRestoreWorkName;
    remove_work_file(work);
    if (auto r = export_copy(work, copy, password, key); !r) {
        remove_work_file(work);
        return fail(r.error());
    }
    TRY(finish_work_file(work, data_dir / "bar.db.restore"));
    return summary;
}

void record_applied_restore(const db::DbPool& pool, const db::AppliedRestore& applied) {
    const std::string summary = applied.kept_old_database
        ? "Database restored from a backup; the one before it is kept as before-restore-" + applied.stamp + ".db"
        : "Database restored from a backup";
    auto written = db::write_tx(pool, [&](db::Connection& c) -> Result<void> {
        return write_system_audit(c, "Tapfold", "settings", "backup.restore.applied", summary);
    });
    if (!written)
        log::get("tapfold_lib::backup")->error("failed to write audit log (settings/backup.restore.applied): {}",
                                               written.error().display());
}

}  // namespace tapfold::server
