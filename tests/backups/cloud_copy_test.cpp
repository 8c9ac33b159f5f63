// Cloud-folder copies: their settings, the copy itself and the status after a failure.
#include <gtest/gtest.h>

#include <regex>

#include "backups/backup.hpp"
#include "backups/backups_fixture.hpp"
#include "backups/cloud_copy.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;
using std::chrono::hours;

// Uses a temporary folder in place of the synced drive. folder() only names a path inside it; the
// directory appears once the settings route accepts that path, so set_folder must run before a
// test expects a copy there.
class CloudCopyTest : public BackupsTest {
protected:
    TempDir drive;
    fs::path folder() const { return drive / "Tapfold backups"; }

    // The ASSERT leaves only this helper when it fails; the calling test goes on, with the failure
    // recorded.
    void set_folder(const std::string& password = "secret-pass") {
        auto res = send_json("PUT", "/api/backups/cloud", {{"folder", folder().string()}, {"password", password}});
        ASSERT_EQ(res.status, 200) << res.body;
    }
    nlohmann::ordered_json status() { return get_path("/api/backups/cloud").json(); }
    // Reads the column straight from the database, because the status answer says only whether a
    // password is set. The step inside the check also moves to the row that text(0) reads, so it
    // can't be dropped. The column name is pasted into the SQL and must be a plain name from the
    // test.
    std::string stored(const std::string& column) {
        auto c = server.db.conn();
        auto st = c->prepare("SELECT " + column + " FROM app_settings");
        EXPECT_TRUE(st && *st->step());
        return st->text(0);
    }
};

TEST_F(CloudCopyTest, FolderAndPasswordSettingsAreCheckedStoredAndAudited) {
    // Needed for the path with ".." further down, which goes through this directory.
    fs::create_directories(drive / "real");
    struct Case {
        std::string folder;
        std::string password;
        std::string message;
    };
    const std::string not_here = "that folder isn't on this PC (is Google Drive for desktop installed and signed in?)";
    // The path through ".." leads back to the data folder, so comparing the text of the paths
    // wouldn't be enough. The last password is four two-byte letters: 8 bytes but 4 characters,
    // and still too short, so characters are what is counted. A missing parent is refused, while
    // folder(), whose parent exists, is not.
    for (const auto& c : std::vector<Case>{
             {"My Drive/Tapfold backups", "", "give the whole folder path, e.g. G:\\My Drive\\Tapfold backups"},
             {"/", "", not_here},
             {(drive / "missing" / "child").string(), "", not_here},
             {data().string(), "", "choose a folder outside Tapfold's own data folder"},
             {(data() / "backups").string(), "", "choose a folder outside Tapfold's own data folder"},
             {(data() / ".." / data().filename()).string(), "", "choose a folder outside Tapfold's own data folder"},
             {folder().string(), "seven77", "the backup password needs at least 8 characters"},
             {folder().string(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "the backup password needs at least 8 characters"},
         }) {
        SCOPED_TRACE(c.folder + " / " + c.password);
        auto res = send_json("PUT", "/api/backups/cloud", {{"folder", c.folder}, {"password", c.password}});
        EXPECT_EQ(refusal_text(res), c.message);
    }
    // One refused field must keep the other from being stored: the rows with a short password had
    // a good folder.
    EXPECT_EQ(stored("backup_folder"), "");
    EXPECT_EQ(stored("backup_password"), "");
    EXPECT_TRUE(audit_rows("settings").empty());

    // Blanks around both are dropped, and the folder is stored as its canonical path.
    auto res = send_json("PUT", "/api/backups/cloud",
                         {{"folder", "  " + (drive / "real" / ".." / "Tapfold backups").string() + "/  "}, {"password", "  secret pass  "}});
    ASSERT_EQ(res.status, 200) << res.body;
    // canonical throws for a path that doesn't exist, so this line also needs the route to have
    // created the folder.
    const std::string canonical = fs::canonical(folder()).string();
    auto s = res.json();
    std::vector<std::string> keys;
    // ordered_json keeps the keys as they were sent, so the comparison covers their order as well
    // as their names.
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"folder", "folderFound", "detected", "passwordSet", "lastCopy", "lastError", "files"}));
    EXPECT_EQ(s["folder"], canonical);
    EXPECT_EQ(s["folderFound"], true);
    EXPECT_EQ(s["passwordSet"], true);
    EXPECT_EQ(s["files"], nlohmann::ordered_json::array());
    // The password mustn't come back in the answer, not even in part.
    EXPECT_EQ(res.body.find("secret"), std::string::npos);
    // Blanks are trimmed only at the ends; the one between the words is part of the password.
    EXPECT_EQ(stored("backup_password"), "secret pass");

    // A blank folder without a password clears the folder and keeps the password.
    ASSERT_EQ(send_json("PUT", "/api/backups/cloud", {{"folder", "   "}, {"password", nullptr}}).status, 200);
    EXPECT_EQ(stored("backup_folder"), "");
    EXPECT_EQ(stored("backup_password"), "secret pass");
    // Two accepted changes give two rows, and neither mentions the password. The refused requests
    // above left none.
    EXPECT_EQ(audit_rows("settings"), (std::vector<std::string>{
                                          "backup.cloud|Google Drive backup folder set to " + canonical + "||Owner",
                                          "backup.cloud|Google Drive backup folder set to (none)||Owner",
                                      }));
}

// Follows one order from the live database into the copy, to show that the copy holds real data
// and can be opened on a PC that has the password but not this PC's key.
TEST_F(CloudCopyTest, ACopyIsNamedAfterTheVenueAndOpensWithThePasswordAlone) {
    {
        auto c = server.db.conn();
        ASSERT_TRUE(c->execute("UPDATE app_settings SET venue_name = 'Sea View Bar & Grill'"));
        add_order(*c, 7, "2024-11-08");
    }
    set_folder();
    auto res = send("POST", "/api/backups/cloud/copy", "", cookie);
    ASSERT_EQ(res.status, 200) << res.body;
    auto s = res.json();
    ASSERT_EQ(s["files"].size(), 1u);
    const std::string name = s["files"][0]["name"];
    // The & is dropped but the blanks on both sides of it stay, hence the two spaces before Grill.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Tapfold backup Sea View Bar  Grill \d{4}-\d\d-\d\d \d{6}\.tfbackup)"))) << name;
    EXPECT_NE(s["lastCopy"], "");
    EXPECT_EQ(s["lastError"], "");
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{name});  // no work file left
    EXPECT_EQ(server::list_local_backups(backups())->size(), 1u);    // the local backup first

    const fs::path copy = folder() / name;
    EXPECT_FALSE(is_plain_database(copy));
    // Opened without the local cipher settings that open_backup applies, so the copy has to work
    // with the engine's defaults.
    auto c = open_with_password(copy, "secret-pass");
    auto n = c->query_int("SELECT count(*) FROM orders WHERE order_no = 7");
    ASSERT_TRUE(n) << n.error().debug();
    EXPECT_EQ(*n, 1);
    // The same file must be refused as a local backup, since it is encrypted with the password and
    // not with this PC's key.
    EXPECT_EQ(server::inspect_backup(data(), copy), "the backup doesn't open with this PC's key");
}

TEST_F(CloudCopyTest, AMissingFolderIsRecordedAndReported) {
    set_folder();
    // The setting stays while the directory goes, as when the drive is no longer there after
    // setup.
    fs::remove_all(folder());
    // Built from the drive's canonical path, because canonical would throw on the folder that was
    // just removed.
    const std::string missing = "the backup folder " + fs::canonical(drive.path()).string() +
                                "/Tapfold backups isn't there (is Google Drive running?)";
    auto res = send("POST", "/api/backups/cloud/copy", "", cookie);
    EXPECT_EQ(refusal_text(res), missing);
    auto s = status();
    EXPECT_EQ(s["folderFound"], false);
    EXPECT_EQ(s["files"], nlohmann::ordered_json::array());
    EXPECT_EQ(s["lastError"], missing);
    EXPECT_EQ(s["lastCopy"], "");

    // The daily backup still makes its local file and hands the failed copy back.
    auto made = server::backup_now(*server.state);
    ASSERT_TRUE(made) << made.error().debug();
    EXPECT_TRUE(fs::exists(made->local));
    EXPECT_EQ(made->copy.status, server::CloudCopyStatus::Failed);
    EXPECT_EQ(made->copy.error, missing);

    // The next good copy clears the message.
    fs::create_directories(folder());
    made = server::backup_now(*server.state);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->copy.status, server::CloudCopyStatus::Copied);
    EXPECT_TRUE(fs::exists(made->copy.path));
    EXPECT_EQ(status()["lastError"], "");
}

// The two gaps are treated differently. Having no folder is a normal state and leaves lastError
// empty, while a folder without a usable password is recorded as an error. The local backup is
// made even when the copy is refused.
TEST_F(CloudCopyTest, WithoutAFolderOrAPasswordNoCopyIsMade) {
    auto res = send("POST", "/api/backups/cloud/copy", "", cookie);
    EXPECT_EQ(refusal_text(res), "choose the Google Drive folder first");
    EXPECT_EQ(server::list_local_backups(backups())->size(), 1u);  // the local backup was made
    auto made = server::backup_now(*server.state);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->copy.status, server::CloudCopyStatus::NoFolder);
    EXPECT_EQ(status()["lastError"], "");

    set_folder();
    {
        // Written directly to the database because the settings route would refuse a password of
        // five characters.
        auto c = server.db.conn();
        ASSERT_TRUE(c->execute("UPDATE app_settings SET backup_password = 'short'"));
    }
    res = send("POST", "/api/backups/cloud/copy", "", cookie);
    EXPECT_EQ(refusal_text(res), "set a backup password of at least 8 characters first");
    EXPECT_EQ(status()["lastError"], "set a backup password of at least 8 characters first");
    EXPECT_TRUE(names_in(folder()).empty());
}

// Letters count in any script, so the accented and Chinese ones stay, while the trademark sign and
// the dash go. Blanks are trimmed at the ends but not merged inside, so "Grill", two dropped signs
// and "2" end up two spaces apart. A name with nothing left becomes "venue", so the file name
// always has this part.
TEST(CloudCopies, TheVenuePartKeepsLettersDigitsSpacesAndHyphens) {
    EXPECT_EQ(server::venue_part("Sea View Bar & Grill"), "Sea View Bar  Grill");
    EXPECT_EQ(server::venue_part("  Caf\xC3\xA9 No.1 - Freetown!  "), "Caf\xC3\xA9 No1 - Freetown");
    EXPECT_EQ(server::venue_part("\xE9\x85\x92\xE5\x90\xA7 Grill\xE2\x84\xA2 \xE2\x80\x94 2"), "\xE9\x85\x92\xE5\x90\xA7 Grill  2");
    EXPECT_EQ(server::venue_part("&&! ?"), "venue");
    EXPECT_EQ(server::venue_part(""), "venue");
}

TEST(CloudCopies, TheNewestThirtyCopiesStay) {
    TempDir dir;
    const auto now = std::chrono::system_clock::now();
    // The numbers run against the age: 100 is the newest and 130, at 30 hours, the oldest. Pruning
    // by name instead of by time would therefore remove the wrong file.
    for (int i = 0; i < 31; ++i) put_file(dir / ("Tapfold backup V " + std::to_string(100 + i) + ".tfbackup"), now - hours(i));
    // Far older than the copies, but without their name prefix, so pruning must leave it alone
    // even though its extension matches.
    put_file(dir / "notes.tfbackup", now - hours(1000));
    put_file(dir / "Tapfold backup V 999.partial", now - hours(1000));
    ASSERT_TRUE(server::prune_cloud_copies(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "Tapfold backup V 130.tfbackup"));
    EXPECT_TRUE(fs::exists(dir / "Tapfold backup V 129.tfbackup"));
    EXPECT_TRUE(fs::exists(dir / "notes.tfbackup"));
    auto listed = server::list_cloud_backups(dir.path());
    // The list goes by extension and pruning by the full name pattern, so a renamed backup can
    // still be found without counting towards the thirty.
    EXPECT_EQ(listed.size(), 31u);  // 30 copies and notes.tfbackup; never the work file
    // Newest first, by modification time.
    EXPECT_EQ(listed.front().name, "Tapfold backup V 100.tfbackup");
    EXPECT_EQ(listed.back().name, "notes.tfbackup");
    // A folder that can't be read is reported as a failure, not taken for one with nothing to
    // prune.
    EXPECT_FALSE(server::prune_cloud_copies(dir / "missing"));
}

}  // namespace
}  // namespace tapfold::test
