/*
 * Checks when a backup falls due and how a staged restore is put in place, using small text files
 * in temporary folders instead of real databases. The due check depends on file times, so the
 * clock is held still and each file is given an exact age. The restore tests lay out the data
 * folder by hand, call apply_pending_restore once, then look at its answer and at what lies where.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "clock.hpp"
#include "db/restore.hpp"
#include "server/backup.hpp"
#include "support/temp_dir.hpp"

namespace tapfold {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p, std::chrono::system_clock::time_point when) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    // Set after the stream has closed, as writing would move the file's time to the present again.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
}

TEST(BackupDue, ByTheAgeOfTheNewestDbFile) {
    const auto now = std::chrono::system_clock::now();
    // A fixed time keeps the "exactly 20 h old" case exact, however long the test takes.
    clock::set_wall_clock_for_tests([now] { return now; });
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::chrono::system_clock::duration>> files;  // name, age
        bool due;
    };
    // The limit passed below is 20 hours and counts as not yet due: 20 h gives false, one second
    // more gives true. Only names ending in .db count, the newest decides, and a file dated ahead
    // of the clock does not put a backup off.
    const std::vector<Case> cases = {
        {"no backups folder", {}, true},
        {"only other files", {{"notes.txt", hours(1)}, {"x.tfbackup", hours(1)}, {"x.db.bak", hours(1)}}, true},
        {"newest is 21 h old", {{"backup-a.db", hours(21)}, {"backup-b.db", hours(30)}}, true},
        {"newest is 19 h old", {{"backup-a.db", hours(19)}, {"backup-b.db", hours(30)}}, false},
        {"exactly 20 h old", {{"backup-a.db", hours(20)}}, false},
        {"20 h and one second old", {{"backup-a.db", hours(20) + seconds(1)}}, true},
        {"dated in the future", {{"backup-a.db", -hours(2)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Two kinds of folder state are told apart here: the first case, known by its name, runs
        // with no backups folder at all.
        if (!c.files.empty() || std::string(c.name) != "no backups folder") fs::create_directories(dir / "backups");
        for (const auto& [name, age] : c.files) touch(dir / "backups" / name, now - age);
        EXPECT_EQ(server::backup_due(dir.path(), 20), c.due);
    }
    // The fixed clock is not tied to this test's scope, so it is cleared for the tests that
    // follow.
    clock::set_wall_clock_for_tests({});
}

TEST(PendingRestore, NothingStagedDoesNothing) {
    test::TempDir dir;
    std::ofstream(dir / "bar.db") << "current";
    auto r = db::apply_pending_restore(dir.path());
    ASSERT_TRUE(r.has_value());
    // Having nothing to restore is a success holding false, not an error.
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(PendingRestore, MovesTheOldFilesAsideAndTheStagedOneIntoPlace) {
    test::TempDir dir;
    std::ofstream(dir / "bar.db") << "current";
    std::ofstream(dir / "bar.db-wal") << "wal";
    std::ofstream(dir / "bar.db.restore") << "restored";
    auto r = db::apply_pending_restore(dir.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);
    std::ifstream in(dir / "bar.db");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "restored");
    EXPECT_FALSE(fs::exists(dir / "bar.db.restore"));
    // SQLite finds a write-ahead log by the database's name, so the old one must not stay beside
    // the restored file.
    EXPECT_FALSE(fs::exists(dir / "bar.db-wal"));
    int db = 0, wal = 0;
    for (const auto& e : fs::directory_iterator(dir / "backups")) {
        auto name = e.path().filename().string();
        EXPECT_TRUE(name.starts_with("before-restore-")) << name;
        // A name ending in ".bar.db-wal" does not end in ".db", so no file is counted twice.
        if (name.ends_with(".db")) ++db;
        if (name.ends_with(".bar.db-wal")) ++wal;
    }
    EXPECT_EQ(db, 1);
    EXPECT_EQ(wal, 1);
}

}  // namespace
}  // namespace tapfold
