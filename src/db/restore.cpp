#include "db/restore.hpp"

#include "clock.hpp"

namespace tapfold::db {
namespace fs = std::filesystem;

Result<bool> apply_pending_restore(const fs::path& data_dir) {
    const fs::path staged = data_dir / "bar.db.restore";
    std::error_code ec;
    if (!fs::exists(staged, ec)) return false;
    const fs::path backups = data_dir / "backups";
    fs::create_directories(backups, ec);
    if (ec) return fail(Error::io(ec.message()));
    const std::string stamp = clock::local_stamp(clock::now());
    const fs::path db = data_dir / "bar.db";
    if (fs::exists(db, ec)) {
        fs::rename(db, backups / ("before-restore-" + stamp + ".db"), ec);
        if (ec) return fail(Error::io(ec.message()));
    }
    for (const char* side : {"bar.db-wal", "bar.db-shm"}) {
        std::error_code ignored;
        if (fs::exists(data_dir / side, ignored))
            fs::rename(data_dir / side, backups / ("before-restore-" + stamp + "." + side), ignored);
    }
    fs::rename(staged, db, ec);
    if (ec) return fail(Error::io(ec.message()));
    return true;
}

}  // namespace tapfold::db
