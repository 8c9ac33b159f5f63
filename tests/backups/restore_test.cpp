// Staging a restore from a cloud-folder copy, and putting a staged restore in place.
#include <gtest/gtest.h>

#include <fstream>

#include "backups/backup.hpp"
#include "backups/backups_fixture.hpp"
#include "clock.hpp"
#include "db/pool.hpp"
#include "db/restore.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

// A wrong password, a file of junk and another program's database all get this one message.
const std::string kDoesNotOpen = "that password doesn't open this backup (or it isn't a Tapfold backup)";

class RestoreTest : public BackupsTest {
protected:
    TempDir drive;

    // A copy in the cloud folder of the database as it is now; its file name.
    std::string make_copy() {
        // The folder and password are set through the API, then the backup is run directly on the
        // server state. Each call saves the setting again, which matters to tests that count audit
        // rows.
        auto res = send_json("PUT", "/api/backups/cloud", {{"folder", drive.path().string()}, {"password", "secret-pass"}});
        EXPECT_EQ(res.status, 200) << res.body;
        auto made = server::backup_now(*server.state);
        EXPECT_TRUE(made && made->copy.status == server::CloudCopyStatus::Copied);
        return made->copy.path.filename().string();
    }
    // An empty folder argument stands for the drive folder, so this helper can't send an empty
    // folder.
    ClientResponse stage(const std::string& name, const std::string& password, const std::string& folder = {}) {
        return send_json("POST", "/api/backups/restore",
                         {{"folder", folder.empty() ? drive.path().string() : folder}, {"name", name}, {"password", password}});
    }
    // This is the name that the start-up step looks for; the .partial file below exists only while
    // a staging is at work.
    bool staged() const { return fs::exists(data() / "bar.db.restore"); }
    bool work_file_left() const { return fs::exists(data() / "bar.db.partial"); }
};

TEST_F(RestoreTest, BadNamesAndWrongPasswordsStageNothing) {
    const std::string name = make_copy();
    put_file(drive / "other.tfbackup", std::chrono::system_clock::now(), std::string(4096, 'z'));
    {
        // A database of another program, under the same password.
        auto c = db::open_with_key((drive / "foreign.tfbackup").string(), "secret-pass", false);
        // This file opens with the password, so only its lack of Tapfold's tables can get it
        // refused.
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->exec("CREATE TABLE notes (x TEXT)"));
    }
    struct Case {
        std::string name;
        std::string password;
        long status;
        std::string message;
    };
    const std::string choose = "choose one of the backups in the list";
    // The first six fail on the name alone: the wrong extension or its upper-case form, a
    // separator, or a leading pair of dots. A good name without a file gets 404. The password is
    // taken exactly as typed, so a leading space makes it wrong, while the folder is trimmed.
    for (const auto& c : std::vector<Case>{
             {"x.TFBACKUP", "secret-pass", 400, choose},
             {"../" + name, "secret-pass", 400, choose},
             {"..x.tfbackup", "secret-pass", 400, choose},
             {"a/b.tfbackup", "secret-pass", 400, choose},
             {"a\\b.tfbackup", "secret-pass", 400, choose},
             {"backup.db", "secret-pass", 400, choose},
             {"missing.tfbackup", "secret-pass", 404, ""},
             {name, "wrong-pass", 400, kDoesNotOpen},
             {name, "", 400, kDoesNotOpen},
             {name, " secret-pass", 400, kDoesNotOpen},
             {"other.tfbackup", "secret-pass", 400, kDoesNotOpen},
             {"foreign.tfbackup", "secret-pass", 400, kDoesNotOpen},
         }) {
        SCOPED_TRACE(c.name + " / " + c.password);
        auto res = stage(c.name, c.password);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (c.status == 400) {
            EXPECT_EQ(refusal_text(res), c.message);
        }
        // Both are checked after each case, so a leftover file is blamed on the request that made
        // it.
        EXPECT_FALSE(staged());
        EXPECT_FALSE(work_file_left());
    }
    EXPECT_TRUE(audit_rows("settings").size() == 1);  // only the folder setting
}

TEST_F(RestoreTest, TheFileListShowsTheCopiesOfAFolderOfThisPc) {
    const std::string name = make_copy();
    put_file(drive / "notes.txt", std::chrono::system_clock::now());
    // The encoded spaces around the path must be trimmed off, or the folder would not be found.
    const std::string folder = "%20" + drive.path().string() + "%20";
    auto res = get_path("/api/backups/restore/files?folder=" + folder);
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(res.json().size(), 1u);
    EXPECT_EQ(res.json()[0]["name"], name);
    EXPECT_EQ(refusal_text(get_path("/api/backups/restore/files?folder=" + (drive / "missing").string())), "that folder isn't on this PC");
    EXPECT_EQ(get_path("/api/backups/restore/files").status, 400);
}

TEST_F(RestoreTest, StagingExportsTheCopyUnderThisPcsKeyWithoutSessions) {
    {
        auto c = server.db.conn();
        ASSERT_TRUE(c->execute("UPDATE app_settings SET venue_name = 'Sea View'"));
        add_order(*c, 1, "2024-11-07");
        add_order(*c, 2, "2024-11-08");
    }
    const std::string name = make_copy();
    // The spaces around the folder are trimmed here as in the file list.
    auto res = stage(name, "secret-pass", "  " + drive.path().string() + "  ");
    ASSERT_EQ(res.status, 200) << res.body;
    // The whole body is compared, so the order of the fields counts; lastDay is the later of the
    // two order days.
    EXPECT_EQ(res.body, R"({"venue":"Sea View","orders":2,"lastDay":"2024-11-08"})");
    EXPECT_TRUE(staged());
    EXPECT_FALSE(work_file_left());
    EXPECT_EQ(audit_rows("settings").back(), "backup.restore|Restore staged from " + name + " (Sea View, 2 orders)||Owner");

    // The staged file opens with this PC's key and no longer with the password of the copy, so it
    // can take the live database's place as it is.
    auto restored = open_backup(data() / "bar.db.restore", server.db.key);
    EXPECT_EQ(*restored->query_int("SELECT count(*) FROM orders"), 2);
    EXPECT_EQ(*restored->query_int("SELECT count(*) FROM sessions"), 0);
    // The copy was exported before its success was recorded: the restored database has that
    // copy, made when its file was written, as its last one.
    auto st = restored->prepare("SELECT last_cloud_copy, last_cloud_error FROM app_settings").value();
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.text(1), "");
    const auto copied = clock::parse_rfc3339(st.text(0));
    // The file time is converted to the system clock, as the two clocks may count from different
    // starting points. The millisecond allowed below leaves room for differing precision.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(drive / name));
    ASSERT_TRUE(copied) << st.text(0);
    EXPECT_LT(std::chrono::abs(*copied - written), std::chrono::milliseconds(1)) << st.text(0);
    // Sessions are dropped from the staged file only; the signed-in user keeps theirs until the
    // restore is applied.
    EXPECT_GT(count("SELECT count(*) FROM sessions"), 0);  // the live database is untouched
    EXPECT_EQ(server::inspect_backup(data(), data() / "bar.db.restore"), std::nullopt);

    // A second staging replaces the first; a copy without bills has no last day.
    {
        auto c = server.db.conn();
        ASSERT_TRUE(c->execute("DELETE FROM orders"));
    }
    const std::string empty = make_copy();
    // The first staged file is still in place at this point, so the zero orders read below show
    // that it was replaced.
    res = stage(empty, "secret-pass");
    EXPECT_EQ(res.body, R"({"venue":"Sea View","orders":0,"lastDay":null})");
    restored = open_backup(data() / "bar.db.restore", server.db.key);
    EXPECT_EQ(*restored->query_int("SELECT count(*) FROM orders"), 0);
}

// ---- Putting a staged restore in place at start-up

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The result has two layers: the outer one says whether the step failed, the inner one is empty
// when there was nothing to apply.
TEST(PendingRestore, NothingStagedDoesNothing) {
    TempDir dir;
    write(dir / "bar.db", "current");
    fs::create_directories(dir / "bar.db.restore");  // a folder is no staged restore
    auto r = db::apply_pending_restore(dir.path());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(PendingRestore, TheOldDatabaseIsKeptWholeWithItsLogFoldedIn) {
    TestDb live;
    {
        auto c = live.conn();
        add_order(*c, 41, "2024-11-08");
    }
    // The files as a hard stop leaves them: the newest bill only in the write-ahead log.
    TempDir dir;
    // SQLite folds the log into the database when the last connection closes, so the files are
    // copied while live still exists. The key goes along because the old database can't be opened
    // without it to fold the log in.
    for (const char* f : {"db.key", "bar.db", "bar.db-wal"}) fs::copy_file(live.dir / f, dir / f);
    // Without a filled log the bill would already be in bar.db and the test would prove nothing.
    ASSERT_GT(fs::file_size(dir / "bar.db-wal"), 0u);
    // Plain text is enough, since applying the restore only moves the staged file into place.
    write(dir / "bar.db.restore", "restored");
    const auto now = std::chrono::system_clock::now();
    clock::set_wall_clock_for_tests([now] { return now; });
    auto r = db::apply_pending_restore(dir.path());
    clock::set_wall_clock_for_tests({});
    ASSERT_TRUE(r) << r.error().debug();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->stamp, clock::local_stamp(now));
    EXPECT_EQ(file_bytes(dir / "bar.db"), "restored");
    EXPECT_FALSE(fs::exists(dir / "bar.db.restore"));
    // A log left here would belong to the old database but lie beside the restored one.
    EXPECT_FALSE(fs::exists(dir / "bar.db-wal"));
    const fs::path kept = dir / "backups" / ("before-restore-" + (*r)->stamp + ".db");
    // The kept database stands alone, with no log beside it, so the bill found below must be in
    // the file itself.
    EXPECT_EQ(names_in(dir / "backups"), std::vector<std::string>{kept.filename().string()});
    auto c = db::open_keyed(kept.string(), live.key);
    ASSERT_TRUE(c);
    EXPECT_EQ(*(*c)->query_int("SELECT count(*) FROM orders WHERE order_no = 41"), 1);
}

TEST(PendingRestore, AFailedMovePutsEverythingBack) {
    TempDir dir;
    write(dir / "db.key", std::string(64, 'a'));
    // This is no real database, so its log can't be folded in and has to be moved as a file of its
    // own, which is the move that gets blocked.
    write(dir / "bar.db", "current");
    write(dir / "bar.db-wal", "wal");
    write(dir / "bar.db.restore", "restored");
    const auto now = std::chrono::system_clock::now();
    // The frozen clock fixes the stamp, so the test can block the exact name the move will use.
    clock::set_wall_clock_for_tests([now] { return now; });
    // A folder where the old log would go makes its move fail.
    const std::string stamp = clock::local_stamp(now);
    // A file can't be renamed onto a folder, and the entry inside keeps the folder from being
    // empty and easily replaced.
    fs::create_directories(dir / "backups" / ("before-restore-" + stamp + ".db-wal") / "blocker");
    auto r = db::apply_pending_restore(dir.path());
    clock::set_wall_clock_for_tests({});
    EXPECT_FALSE(r);
    EXPECT_EQ(file_bytes(dir / "bar.db"), "current");
    EXPECT_EQ(file_bytes(dir / "bar.db-wal"), "wal");
    EXPECT_EQ(file_bytes(dir / "bar.db.restore"), "restored");
    // The old database has a free path to this name, so its absence shows that no half-finished
    // move remains.
    EXPECT_FALSE(fs::exists(dir / "backups" / ("before-restore-" + stamp + ".db")));

    // Once the way is clear the next start applies it.
    fs::remove_all(dir / "backups");
    // The real clock runs again, so the kept file's name is built from the returned stamp and not
    // from the one above.
    r = db::apply_pending_restore(dir.path());
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(file_bytes(dir / "bar.db"), "restored");
    EXPECT_EQ(file_bytes(dir / "backups" / ("before-restore-" + (*r)->stamp + ".db")), "current");
}

TEST(PendingRestore, WithoutAnOldDatabaseOnlyTheStagedOneMoves) {
    TempDir dir;
    // A shared-memory file without its database is still moved aside under the before-restore
    // name, so it can't end up beside the restored database.
    write(dir / "bar.db-shm", "shm");
    write(dir / "bar.db.restore", "restored");
    auto r = db::apply_pending_restore(dir.path());
    ASSERT_TRUE(r && r->has_value());
    // A restore was applied, but this flag stays false because there was no bar.db to keep; the
    // moved side file doesn't count as one.
    EXPECT_FALSE((*r)->kept_old_database);
    EXPECT_EQ(file_bytes(dir / "bar.db"), "restored");
    EXPECT_EQ(names_in(dir / "backups"), std::vector<std::string>{"before-restore-" + (*r)->stamp + ".db-shm"});
}

}  // namespace
}  // namespace tapfold::test
