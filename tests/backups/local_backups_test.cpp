// Local backups through the API: the file, the list, the download, the retention.
#include <gtest/gtest.h>

#include <regex>

#include <sqlcipher/sqlite3.h>

#include "backups/backup.hpp"
#include "backups/backups_fixture.hpp"
#include "clock.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;
using std::chrono::hours;

// The backups folder starts out missing, so the name can be matched without the _2 suffix that a
// second backup in the same second would get.
TEST_F(BackupsTest, ABackupIsAnEncryptedWholeDatabaseNamedByTheLocalTime) {
    EXPECT_EQ(get_path("/api/backups").body, "[]");  // no backups folder yet
    {
        // The order goes in through a separate connection before the backup, so finding it in the
        // file later proves that committed data was copied and not just the tables.
        auto c = server.db.conn();
        add_order(*c, 1, "2024-11-08");
    }
    auto res = send("POST", "/api/backups", "", cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto made = res.json();
    const std::string name = made["name"];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(backup-\d{8}T\d{6}\.db)"))) << name;
    const fs::path file = backups() / name;
    EXPECT_EQ(made["sizeBytes"].get<std::uint64_t>(), fs::file_size(file));
    EXPECT_TRUE(std::regex_match(made["createdAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << made["createdAt"];
    // The keys are collected in the order they arrive and compared as a sequence, so a response
    // with the same fields in another order fails too.
    std::vector<std::string> keys;
    for (auto it = made.begin(); it != made.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "sizeBytes", "createdAt"}));

    // Nothing half-written is left beside it.
    EXPECT_EQ(names_in(backups()), std::vector<std::string>{name});
    EXPECT_FALSE(is_plain_database(file));
    // An empty optional means the inspection found nothing wrong; otherwise it holds the message
    // for the user.
    EXPECT_EQ(server::inspect_backup(data(), file), std::nullopt);
    EXPECT_EQ(*open_backup(file, server.db.key)->query_int("SELECT count(*) FROM orders"), 1);
    EXPECT_EQ(names_in(backups()), std::vector<std::string>{name});  // reading leaves nothing beside it
}

TEST_F(BackupsTest, TheListShowsEveryDbFileByNameNewestFirst) {
    const auto now = std::chrono::system_clock::now();
    // File ages contradict the names on purpose: the file named for 9 November is 5 hours old and
    // the one named for 8 November only 3. The API list follows the names downwards, and
    // "before-restore" comes ahead of "backup" because e sorts after a.
    put_file(backups() / "backup-20241108T224009.db", now - hours(3), "abc");
    put_file(backups() / "backup-20241109T080000.db", now - hours(5));
    put_file(backups() / "before-restore-20241101T100000.db", now - hours(1));
    // None of these four entries may be listed: a journal whose name merely contains .db, an
    // upper-case extension, a work file, and a folder with a fitting name.
    put_file(backups() / "before-restore-20241101T100000.bar.db-wal", now);
    put_file(backups() / "backup-20241110T080000.DB", now);
    put_file(backups() / "backup-20241111T080000.partial", now);
    fs::create_directories(backups() / "folder.db");

    auto list = get_path("/api/backups").json();
    std::vector<std::string> names;
    for (const auto& f : list) names.push_back(f["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"before-restore-20241101T100000.db", "backup-20241109T080000.db",
                                               "backup-20241108T224009.db"}));
    EXPECT_EQ(list[2]["sizeBytes"], 3);

    // The restore's kept file is no local backup: not listed for the retention nor due.
    auto local = server::list_local_backups(backups());
    ASSERT_TRUE(local);
    // This list runs from the oldest file time to the newest, so the 5-hour-old file precedes the
    // 3-hour-old one. The sequence equals the API's only because names and ages disagree here.
    EXPECT_EQ(*local, (std::vector<fs::path>{backups() / "backup-20241109T080000.db", backups() / "backup-20241108T224009.db"}));
}

TEST_F(BackupsTest, ADownloadIsTheFileByteForByte) {
    auto made = send("POST", "/api/backups", "", cookie).json();
    const std::string name = made["name"];
    auto res = get_path("/api/backups/" + name + "/download");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, file_bytes(backups() / name));
    EXPECT_EQ(res.header("content-type"), "application/octet-stream");
    EXPECT_EQ(res.header("content-disposition"), "attachment; filename=\"" + name + "\"");

    // The name holds spaces, quotes and one accented letter of two UTF-8 bytes. In the plain
    // filename the quotes are escaped and each of those bytes becomes an underscore, hence two of
    // them; filename* carries the exact name percent-encoded.
    put_file(backups() / "odd \"name\" \xC3\xA9.db", std::chrono::system_clock::now(), "odd");
    res = get_path("/api/backups/odd%20%22name%22%20%C3%A9.db/download");
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "odd");
    EXPECT_EQ(res.header("content-disposition"),
              "attachment; filename=\"odd \\\"name\\\" __.db\"; filename*=UTF-8''odd%20%22name%22%20%C3%A9.db");
}

TEST_F(BackupsTest, BadDownloadNamesAreRefused) {
    fs::create_directories(backups() / "sub.db");
    // This file really exists one level above the backups folder, so the 400 for ..%2Foutside.db
    // comes from the check of the name and not from a missing file.
    put_file(data() / "outside.db", std::chrono::system_clock::now());
    struct Case {
        std::string name;
        long status;
    };
    // %2F and %5C decode to a slash and a backslash. Names with a separator or two dots in a row
    // get 400 whether or not a file is there; a well-formed name gets 404 when nothing is there or
    // when it is a folder.
    for (const auto& c : std::vector<Case>{{"..%2Foutside.db", 400},
                                           {"a%2Fb.db", 400},
                                           {"a%5Cb.db", 400},
                                           {"..db", 400},
                                           {"missing.db", 404},
                                           {"sub.db", 404}}) {
        SCOPED_TRACE(c.name);
        auto res = get_path("/api/backups/" + c.name + "/download");
        EXPECT_EQ(res.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(refusal_text(res), "invalid filename");
        }
    }
}

TEST_F(BackupsTest, TheThirtyFirstBackupRemovesOnlyTheOldest) {
    const auto now = std::chrono::system_clock::now();
    // File i is 100 + i hours old, so number 29 is the oldest at 129 hours, although by name
    // number 0 would come first. Pruning by name would therefore remove the wrong file and fail
    // the checks below.
    for (int i = 0; i < 30; ++i) put_file(backups() / ("backup-2024010" + std::to_string(i) + ".db"), now - hours(100 + i));
    // At 1000 hours this is older than every backup here, yet it must neither be removed nor take
    // one of the 30 places.
    put_file(backups() / "before-restore-20230101T000000.db", now - hours(1000));
    ASSERT_EQ(send("POST", "/api/backups", "", cookie).status, 200);
    auto local = server::list_local_backups(backups());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->size(), 30u);
    EXPECT_FALSE(fs::exists(backups() / "backup-202401029.db"));  // the oldest
    EXPECT_TRUE(fs::exists(backups() / "backup-202401028.db"));
    EXPECT_TRUE(fs::exists(backups() / "before-restore-20230101T000000.db"));
}

TEST_F(BackupsTest, TwoBackupsInTheSameSecondKeepApart) {
    const auto now = std::chrono::system_clock::now();
    // With the clock held still both backups get the same stamp, which forces the clash of names.
    clock::set_wall_clock_for_tests([now] { return now; });
    auto first = server::make_local_backup(server.state->pool, data());
    auto second = server::make_local_backup(server.state->pool, data());
    // The real clock comes back before the assertions, because a failing ASSERT leaves the test at
    // once and would pass the frozen clock on to later tests.
    clock::set_wall_clock_for_tests({});
    ASSERT_TRUE(first) << first.error().debug();
    ASSERT_TRUE(second) << second.error().debug();
    EXPECT_EQ(first->filename().string(), "backup-" + clock::local_stamp(now) + ".db");
    EXPECT_EQ(second->filename().string(), "backup-" + clock::local_stamp(now) + "_2.db");
    EXPECT_EQ(server::inspect_backup(data(), *second), std::nullopt);
}

TEST_F(BackupsTest, AWorkFileLeftByAnInterruptedBackupIsNeverListedAndGoesAtTheNext) {
    put_file(backups() / "backup-20240101T000000.partial", std::chrono::system_clock::now(), "half");
    EXPECT_EQ(get_path("/api/backups").body, "[]");
    // The work file is brand new, yet a backup is still due: only finished local backups count
    // towards the age.
    EXPECT_TRUE(server::backup_due(data(), 20));
    ASSERT_EQ(send("POST", "/api/backups", "", cookie).status, 200);
    for (const auto& n : names_in(backups())) EXPECT_FALSE(n.ends_with(".partial")) << n;
}

TEST(LocalBackups, PruningKeepsAtLeastSeven) {
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    EXPECT_FALSE(server::prune_backups(dir / "backups", 10));  // no folder: a file error
    EXPECT_FALSE(server::list_local_backups(dir / "backups"));
    // Files backup-10 to backup-21 are 0 to 11 hours old, so the highest number is the oldest.
    for (int i = 0; i < 12; ++i) put_file(dir / "backups" / ("backup-" + std::to_string(10 + i) + ".db"), now - hours(i));
    put_file(dir / "backups" / "before-restore-1.db", now - hours(500));
    // Twelve backups with ten to keep means two go, the ones 11 and 10 hours old. The restore's
    // kept file is far older but isn't counted.
    EXPECT_EQ(server::prune_backups(dir / "backups", 10), 2u);
    EXPECT_FALSE(fs::exists(dir / "backups" / "backup-21.db"));
    EXPECT_FALSE(fs::exists(dir / "backups" / "backup-20.db"));
    // A limit of 3 is raised to 7, so of the ten left three go and not seven.
    EXPECT_EQ(server::prune_backups(dir / "backups", 3), 3u);  // keeps 7
    EXPECT_EQ(server::list_local_backups(dir / "backups")->size(), 7u);
    EXPECT_TRUE(fs::exists(dir / "backups" / "before-restore-1.db"));
}

TEST(LocalBackups, DueByTheAgeOfTheNewestLocalBackup) {
    const auto now = std::chrono::system_clock::now();
    // The frozen clock makes the ages exact; with a running one the file of exactly 20 hours would
    // already be past the limit when it is checked.
    clock::set_wall_clock_for_tests([now] { return now; });
    using std::chrono::seconds;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::chrono::system_clock::duration>> files;  // name, age
        bool due;
    };
    // A backup is due once the newest local one is more than 20 hours old: 20 hours exactly is not
    // due, one second more is. A newest file dated in the future also counts as due, so a clock
    // once set wrong can't hold backups off.
    const std::vector<Case> cases = {
        {"no backups folder", {}, true},
        {"only other files", {{"notes.txt", hours(1)}, {"x.tfbackup", hours(1)}, {"x.DB", hours(1)}, {"x.partial", hours(1)}}, true},
        {"only a restore's kept file", {{"before-restore-20240101T000000.db", hours(1)}}, true},
        {"newest is 21 h old", {{"backup-a.db", hours(21)}, {"backup-b.db", hours(30)}}, true},
        {"newest is 19 h old", {{"backup-a.db", hours(19)}, {"backup-b.db", hours(30)}}, false},
        {"exactly 20 h old", {{"backup-a.db", hours(20)}}, false},
        {"20 h and one second old", {{"backup-a.db", hours(20) + seconds(1)}}, true},
        {"dated in the future", {{"backup-a.db", -hours(2)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The first case is recognised by its name, so renaming it would create the folder and
        // change what is tested.
        if (std::string(c.name) != "no backups folder") fs::create_directories(dir / "backups");
        for (const auto& [name, age] : c.files) put_file(dir / "backups" / name, now - age);
        EXPECT_EQ(server::backup_due(dir.path(), 20), c.due);
    }
    clock::set_wall_clock_for_tests({});
}

TEST_F(BackupsTest, InspectionSaysWhatIsWrong) {
    auto made = server::make_local_backup(server.state->pool, data());
    ASSERT_TRUE(made);
    put_file(backups() / "junk.db", std::chrono::system_clock::now(), std::string(4096, 'j'));
    EXPECT_EQ(server::inspect_backup(data(), backups() / "junk.db"), "the backup doesn't open with this PC's key");
    EXPECT_EQ(server::inspect_backup(data(), backups() / "missing.db"), "the backup file can't be opened");
    {
        // This file opens with the right key but has only one table, so it passes the key check
        // and is refused for its contents. The connection closes at the end of the block, before
        // the inspection.
        auto c = db::open_keyed((backups() / "empty.db").string(), server.db.key);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("CREATE TABLE app_settings (id TEXT)"));
    }
    EXPECT_EQ(server::inspect_backup(data(), backups() / "empty.db"), "the backup is missing some of the main tables");
    // The key goes last because the inspections above need it. The backup itself is good, so the
    // message can only be about the key.
    fs::remove(data() / "db.key");
    EXPECT_EQ(server::inspect_backup(data(), *made), "this PC's database key can't be read");
}

// A change made from another connection while the backup's copy is being read: it commits at
// once, where a copy that held the write lock would keep it waiting out the busy time and fail.
TEST(BackupBesideWriters, AChangeCommitsWhileTheCopyIsRead) {
    TestDb db(1);  // the backup takes the pool's one connection, which watches the copy's progress
    struct Watch {
        std::unique_ptr<db::Connection> writer;
        bool armed = false;
        // Empty until the write has been tried, then whether it succeeded; this tells a copy that
        // never called the handler from a write that failed.
        std::optional<bool> committed;
    } watch{db.conn()};
    // SQLite takes a plain C function here, so the lambda captures nothing, the plus turns it into
    // a function pointer, and the state travels through the void pointer.
    const auto during_copy = +[](void* p) {
        auto& w = *static_cast<Watch*>(p);
        // The write is tried once, at the first call after arming; calls before the backup starts
        // do nothing.
        if (w.armed && !w.committed)
            w.committed = w.writer->exec("UPDATE app_settings SET last_cloud_error = 'written during the copy'").has_value();
        // Any other value would make SQLite interrupt the statement, and the backup with it.
        return 0;
    };
    {
        auto conn = db.pool.get();
        ASSERT_TRUE(conn);
        // The handler runs about every 100 steps of SQLite's virtual machine. It stays on the
        // connection when that returns to the pool, and with a pool of one the backup must get
        // this same connection.
        sqlite3_progress_handler((*conn)->raw(), 100, during_copy, &watch);
    }
    watch.armed = true;
    const auto made = server::make_local_backup(db.pool, db.dir.path());
    watch.armed = false;
    {
        auto conn = db.pool.get();
        ASSERT_TRUE(conn);
        // The handler is taken off because watch is declared after db and so is destroyed first,
        // which would leave the connection with a dangling pointer.
        sqlite3_progress_handler((*conn)->raw(), 0, nullptr, nullptr);
    }
    ASSERT_TRUE(made) << made.error().debug();
    ASSERT_TRUE(watch.committed.has_value());
    EXPECT_TRUE(*watch.committed);
    // The copy is the database as it was when the copy began.
    EXPECT_EQ(*open_backup(*made, db.key)->query_int("SELECT last_cloud_error = '' FROM app_settings"), 1);
}

// A report's long read leaves writers free: a change commits while another connection is in
// the middle of a read.
TEST(BackupBesideWriters, AChangeCommitsWhileALongReadIsOpen) {
    TestDb db(2);
    auto reader = db.conn();
    ASSERT_TRUE(reader->exec("BEGIN"));
    // A plain BEGIN takes no snapshot yet; this first SELECT opens the read that the write below
    // has to get past.
    ASSERT_TRUE(reader->query_int("SELECT count(*) FROM users"));
    auto written = db::write_tx(db.pool, [](db::Connection& c) -> Result<void> {
        return c.exec("UPDATE app_settings SET last_cloud_error = 'written beside a reader'");
    });
    EXPECT_TRUE(written) << written.error().debug();
    ASSERT_TRUE(reader->exec("COMMIT"));
}

}  // namespace
}  // namespace tapfold::test
