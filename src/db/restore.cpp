#include "db/restore.hpp"

#include <utility>
#include <vector>

#include "clock.hpp"
#include "db/key.hpp"
#include "db/pool.hpp"
#include "log.hpp"

namespace tapfold::db {
namespace fs = std::filesystem;

namespace {

// Folds the kept database's write-ahead log into it; closing the last connection then removes
// the side files. Best effort: the side files keep names the engine pairs with the kept file.
void fold_log_into(const fs::path& kept, const fs::path& data_dir) {
    auto folded = [&]() -> Result<void> {
        const auto key = TRY(read_db_key(data_dir));
        auto conn = TRY(open_keyed(kept.string(), key));
        return conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }();
    if (!folded)
        log::get("tapfold_lib::db")->warn("the kept database's log stays beside it: {}", folded.error().display());
}

}  // namespace

Result<std::optional<AppliedRestore>> apply_pending_restore(const fs::path& data_dir) {
    const fs::path staged = data_dir / "bar.db.restore";
    std::error_code ec;
    if (!fs::is_regular_file(staged, ec)) return std::nullopt;
    const fs::path backups = data_dir / "backups";
    fs::create_directories(backups, ec);
    if (ec) return fail(Error::io(backups.string() + ": " + ec.message(), ec));

    AppliedRestore applied{clock::local_stamp(clock::now())};
    const fs::path kept = backups / ("before-restore-" + applied.stamp + ".db");
    // The old files move under names the engine pairs ("X.db", "X.db-wal", "X.db-shm"), so
    // the kept database reads whole with its log.
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from = data_dir / (std::string("bar.db") + suffix);
        if (fs::exists(from, ec)) moves.emplace_back(std::move(from), kept.string() + suffix);
    }
    applied.kept_old_database = !moves.empty() && moves.front().first == data_dir / "bar.db";
    moves.emplace_back(staged, data_dir / "bar.db");

    for (std::size_t i = 0; i < moves.size(); ++i) {
        fs::rename(moves[i].first, moves[i].second, ec);
        if (!ec) continue;
        const Error failed = Error::io("move " + moves[i].first.string() + ": " + ec.message(), ec);
        for (std::size_t j = i; j-- > 0;) {
            std::error_code back;
            fs::rename(moves[j].second, moves[j].first, back);
            if (back)
                log::get("tapfold_lib::db")->error("could not put {} back: {}", moves[j].first.string(), back.message());
        }
        return fail(failed);
    }
    if (applied.kept_old_database) fold_log_into(kept, data_dir);
    return applied;
}

}  // namespace tapfold::db
