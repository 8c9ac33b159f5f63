// The data folder's lock: one program per folder whatever is done to tapfold.lock, and beside
// the releases that locked tapfold.lock alone; nothing written through a link put in its place,
// and no folder other users can change, nor one that holds a file of theirs at any depth, with
// the one command that gives it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string user_name() { return ::getpwuid(::geteuid())->pw_name; }

// How every refusal about whose the folder is ends: the one command for the whole folder.
std::string give_back(const std::string& folder_word) {
    const std::string user = user_name();
    return ", so everything in it must be " + user + "'s alone: to give it all back to " + user +
           " and close it to others, run this as the superuser, then start Tapfold again: chown -R " + user + ": " +
           folder_word + " && chmod -R go-rwx " + folder_word;
}

// Runs the command a refusal ends with, as a technician would paste it.
int run_command_in(const std::string& refused) {
    const std::string lead = "then start Tapfold again: ";
    const auto at = refused.find(lead);
    if (at == std::string::npos) return -1;
    return std::system(refused.substr(at + lead.size()).c_str());
}

class FolderLockTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path data() const { return dir / "data"; }
    fs::path lock_file() const { return data() / kFolderLockFile; }
    void SetUp() override { ASSERT_TRUE(create_data_folder(data())); }
};

TEST_F(FolderLockTest, TheProgramMakesItsFolderItsOwnAlone) {
    struct stat st{};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(create_data_folder(data()));  // already there: nothing to do
    ASSERT_TRUE(create_data_folder(dir / "a" / "b" / "data"));
    ASSERT_EQ(::stat((dir / "a" / "b" / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Deleting tapfold.lock takes nothing away: the lock is on the folder itself.
TEST_F(FolderLockTest, ADeletedLockFileLetsNoSecondProgramIn) {
    auto first = claim_data_folder(data()).value();
    ASSERT_TRUE(first.lock.held());
    first.lock.note_port(8151);
    auto second = claim_data_folder(data()).value();
    EXPECT_FALSE(second.lock.held());
    EXPECT_EQ(second.refused, "");
    EXPECT_EQ(second.other_port, 8151);

    fs::remove(lock_file());
    auto third = claim_data_folder(data()).value();
    EXPECT_FALSE(third.lock.held());
    EXPECT_EQ(third.refused, "");
    EXPECT_EQ(third.other_port, std::nullopt);

    first.lock = FolderLock();
    EXPECT_TRUE(claim_data_folder(data()).value().lock.held());
}

// Whatever sits where tapfold.lock belongs, the start says what it is, and nothing is written
// anywhere.
TEST_F(FolderLockTest, ALockFileThatIsNoPlainFileOfOurOwnIsRefusedAndLeftAlone) {
    const fs::path db = data() / "bar.db";
    const std::string db_bytes = "the database's bytes";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string refused;
    };
    const std::string fix = ". Tapfold writes its port there: move it out of the data folder and start Tapfold again.";
    const std::vector<Case> cases = {
        {"a symbolic link to the database", [&] { fs::create_symlink(db, lock_file()); },
         lock_file().string() + " is a symbolic link" + fix},
        {"a symbolic link to nothing yet", [&] { fs::create_symlink(data() / "new-file", lock_file()); },
         lock_file().string() + " is a symbolic link" + fix},
        {"a hard link to the database", [&] { fs::create_hard_link(db, lock_file()); },
         lock_file().string() + " is a hard link to another file" + fix},
        {"a folder", [&] { fs::create_directory(lock_file()); }, lock_file().string() + " is not a plain file" + fix},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock_file().c_str(), 0600), 0); },
         lock_file().string() + " is not a plain file" + fix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(db, db_bytes);
        c.plant();
        auto claim = claim_data_folder(data());
        ASSERT_TRUE(claim) << claim.error().debug();
        EXPECT_FALSE(claim->lock.held());
        EXPECT_EQ(claim->refused, c.refused);
        EXPECT_EQ(read_file(db), db_bytes);
        EXPECT_FALSE(fs::exists(data() / "new-file"));
        fs::remove_all(lock_file());
    }
    EXPECT_TRUE(claim_data_folder(data()).value().lock.held());
}

// The releases before the lock on the folder held a flock on tapfold.lock alone: while one runs
// a start is turned away, naming its port, and while this one runs that lock can't be had.
TEST_F(FolderLockTest, TheLockFileIsHeldAsTheReleasesBeforeHeldIt) {
    write_text(lock_file(), "8150\n");
    const int earlier = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
    auto claim = claim_data_folder(data()).value();
    EXPECT_FALSE(claim.lock.held());
    EXPECT_EQ(claim.refused, "");
    EXPECT_EQ(claim.other_port, 8150);
    // Turned away, it left the folder free for the next start.
    ::close(earlier);

    auto running = claim_data_folder(data()).value();
    ASSERT_TRUE(running.lock.held());
    const int later = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(later, 0);
    EXPECT_EQ(::flock(later, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    running.lock = FolderLock();
    EXPECT_EQ(::flock(later, LOCK_EX | LOCK_NB), 0);
    ::close(later);
}

// A folder of the user's own that others can write to (made under a umask of 002, say) holding
// only the user's own files is made owner-only and named; one others can only read or reach
// into is closed too, without being named as one they could change.
TEST_F(FolderLockTest, AnOwnFolderOthersCanWriteToIsMadeOwnerOnly) {
    struct Case {
        mode_t mode;
        bool made_owner_only;
    };
    fs::create_directory(data() / "backups");
    write_text(data() / "bar.db", "the database");
    write_text(data() / "backups" / "backup.db", "a backup");
    for (const auto& c : {Case{0700, false}, Case{0750, false}, Case{0755, false}, Case{0775, true}, Case{0770, true},
                          Case{0707, true}, Case{0777, true}, Case{01777, true}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(data().c_str(), c.mode), 0);
        auto claim = claim_data_folder(data()).value();
        EXPECT_TRUE(claim.lock.held());
        EXPECT_EQ(claim.refused, "");
        EXPECT_EQ(claim.made_owner_only, c.made_owner_only ? std::vector<fs::path>{data()} : std::vector<fs::path>{});
        struct stat st{};
        ASSERT_EQ(::stat(data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

// Whatever an earlier release or a umask left, everything of the user's in the folder is the
// user's alone after a start, at any depth: files keep only their owner's rights, folders
// 0700. A link is never followed: a file elsewhere it points at keeps its mode.
TEST_F(FolderLockTest, EverythingOfTheUsersInTheFolderIsMadeTheUsersAlone) {
    const fs::path backups = data() / "backups";
    const fs::path older = backups / "older";
    const fs::path elsewhere = dir / "elsewhere.txt";
    struct Entry {
        fs::path path;
        mode_t mode;
        mode_t after;
        bool folder = false;
    };
    const std::vector<Entry> entries = {
        {data(), 0777, 0700, true},
        {backups, 0755, 0700, true},
        {older, 0711, 0700, true},
        {data() / "bar.db", 0666, 0600},
        {data() / "bar.db-wal", 0644, 0600},
        {data() / "bar.db-shm", 0640, 0600},
        {data() / "db.key", 0604, 0600},
        {data() / kFolderLockFile, 0666, 0600},
        {data() / "hub-agent.json", 0644, 0600},
        {backups / "backup-20250301T230000.db", 0666, 0600},
        {older / "a tool", 0775, 0700},
        {older / "notes.txt", 0400, 0400},
        {elsewhere, 0666, 0666},
    };
    for (const auto& e : entries) {
        if (e.folder) fs::create_directories(e.path);
        else write_text(e.path, "the user's");
    }
    fs::create_symlink(elsewhere, data() / "a link out");
    for (const auto& e : entries) ASSERT_EQ(::chmod(e.path.c_str(), e.mode), 0) << e.path;

    auto claim = claim_data_folder(data()).value();
    EXPECT_TRUE(claim.lock.held());
    EXPECT_EQ(claim.refused, "");
    EXPECT_EQ(claim.made_owner_only, std::vector<fs::path>{data()});
    EXPECT_EQ(claim.closed_to_others, 10u);
    for (const auto& e : entries) {
        struct stat st{};
        ASSERT_EQ(::stat(e.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, e.after) << e.path;
    }
    // Nothing left to close at the next start.
    auto again = claim_data_folder(data());
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->made_owner_only, std::vector<fs::path>{});
    EXPECT_EQ(again->closed_to_others, 0u);
}

// A folder in it that others can write to (backups/ made under a umask of 000 by an earlier
// release) is made owner-only as the data folder is, at whatever depth, whatever the data
// folder's own mode.
TEST_F(FolderLockTest, AFolderInItOthersCanWriteToIsMadeOwnerOnly) {
    const fs::path backups = data() / "backups";
    const fs::path older = backups / "older";
    fs::create_directories(older);
    write_text(older / "backup.db", "a backup");
    struct Case {
        mode_t top, backups, older;
        std::vector<fs::path> made_owner_only;
    };
    for (const auto& c : {Case{0700, 0777, 0700, {backups}}, Case{0755, 0775, 0777, {backups, older}},
                          Case{0777, 0755, 0707, {data(), older}}, Case{0755, 0755, 0755, {}}}) {
        SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.backups) + " " + std::to_string(c.older));
        ASSERT_EQ(::chmod(data().c_str(), c.top), 0);
        ASSERT_EQ(::chmod(backups.c_str(), c.backups), 0);
        ASSERT_EQ(::chmod(older.c_str(), c.older), 0);
        auto claim = claim_data_folder(data()).value();
        EXPECT_TRUE(claim.lock.held());
        EXPECT_EQ(claim.refused, "");
        EXPECT_EQ(claim.made_owner_only, c.made_owner_only);
        for (const auto& folder : {data(), backups, older}) {
            struct stat st{};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 022, 0u) << folder;
        }
    }
}

// One of the program's own entries that is a link, even the user's own, is refused, naming it
// and where it points: whoever can change that could change the venue's data through it. The
// command given, run as printed, puts a copy of what it points at in its place, and a later
// change to the file it pointed at changes nothing. A link of the user's that is not one of the
// program's entries is no concern of the start's.
TEST_F(FolderLockTest, AnOwnEntryThatIsALinkIsRefusedAndTheCommandGivenPutsACopyInItsPlace) {
    const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
    const fs::path folder = fs::canonical(data());
    struct Case {
        fs::path entry;
        bool folder = false;
    };
    for (const auto& c : {Case{"db.key"}, Case{"bar.db"}, Case{"bar.db-wal"}, Case{"bar.db-shm"}, Case{"bar.db.restore"},
                          Case{"backups", true}, Case{"backups/backup.db"}}) {
        SCOPED_TRACE(c.entry.string());
        fs::remove_all(data());
        fs::remove_all(elsewhere);
        ASSERT_TRUE(create_data_folder(data()));
        fs::create_directories(data() / "backups");
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, data() / "notes");
        const fs::path target = elsewhere / c.entry.filename();
        if (c.folder) {
            fs::create_directory(target);
            write_text(target / "backup.db", "a backup");
        } else {
            write_text(target, "the venue's");
        }
        const fs::path link = data() / c.entry;
        fs::remove_all(link);
        fs::create_directory_symlink(target, link);

        auto claim = claim_data_folder(data()).value();
        EXPECT_FALSE(claim.lock.held());
        const std::string place = (folder / c.entry).string();
        const std::string copy = (folder / "tapfold-copy" / c.entry.filename()).string();
        EXPECT_EQ(claim.refused,
                  link.string() + " is a symbolic link to " + target.string() +
                      ". Tapfold never uses its own files through a link: whoever can change what it points at could "
                      "change the venue's data. To put a copy of what it points at in its place, run this as " +
                      user_name() + ", then start Tapfold again: mkdir -m 700 -- " + (folder / "tapfold-copy").string() +
                      " && cp -RT -- " + target.string() + " " + copy + " && unlink " + place + " && mv -T " + copy +
                      " " + place + " && rmdir -- " + (folder / "tapfold-copy").string());
        EXPECT_EQ(run_command_in(claim.refused), 0);
        EXPECT_TRUE(claim_data_folder(data()).value().lock.held());
        EXPECT_FALSE(fs::is_symlink(link));
        write_text(c.folder ? target / "backup.db" : target, "changed elsewhere");
        EXPECT_EQ(read_file(c.folder ? link / "backup.db" : link), c.folder ? "a backup" : "the venue's");
    }
    // One that leads nowhere has nothing to copy: it is named, with no command.
    fs::remove(data() / "db.key");
    fs::create_symlink(elsewhere / "gone", data() / "db.key");
    EXPECT_EQ(claim_data_folder(data()).value().refused,
              (data() / "db.key").string() + " is a symbolic link to " + (elsewhere / "gone").string() +
                  ", which Tapfold can't reach. Tapfold never uses its own files through a link: whoever can change "
                  "what it points at could change the venue's data. Put the venue's own copy in its place and start "
                  "Tapfold again.");
}

// The look through the folder follows no link, so a link back into it can't hold the start up,
// and stops at its bounds, far beyond what the program keeps there: past them the start is
// refused, naming where it stopped, since what lies beyond was never looked at.
TEST_F(FolderLockTest, TheLookThroughTheFolderFollowsNoLinkAndStopsAtItsBounds) {
    const auto nested = [&](int depth) {
        fs::path p = data();
        for (int i = 1; i <= depth; ++i) p /= "d" + std::to_string(i);
        return p;
    };
    const auto files_in_many = [&](int count) {
        fs::create_directory(data() / "many");
        for (int i = 0; i < count; ++i) write_text(data() / "many" / std::to_string(i), "");
    };
    const auto past = [&](const fs::path& where) {
        return "The data folder " + data().string() +
               " holds more than Tapfold looks through at a start (10000 entries, folders 16 deep): it stopped at " +
               where.string() +
               ". Tapfold's own files are far fewer and never lie that deep: move what is not the venue's out of the "
               "data folder and start Tapfold again.";
    };
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {"a link back to the folder itself", [&] { fs::create_directory_symlink(data(), data() / "loop"); }, ""},
        {"folders 15 deep", [&] { fs::create_directories(nested(15)); }, ""},
        {"folders 16 deep", [&] { fs::create_directories(nested(16)); }, past(nested(16))},
        // The folder "many" and what it holds: 10,000 entries in all.
        {"10,000 entries", [&] { files_in_many(9'999); }, ""},
        {"10,001 entries", [&] { files_in_many(10'000); }, past(data() / "many")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        ASSERT_TRUE(create_data_folder(data()));
        c.plant();
        auto claim = claim_data_folder(data());
        ASSERT_TRUE(claim) << claim.error().debug();
        EXPECT_EQ(claim->lock.held(), c.refused.empty());
        EXPECT_EQ(claim->refused, c.refused);
    }
}

// Only the superuser can hand a file to someone else, so only it can plant these.
class FolderLockOthersFilesTest : public FolderLockTest {
protected:
    static constexpr uid_t kSomeoneElse = 65534;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
        FolderLockTest::SetUp();
    }
    static void give_away(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kSomeoneElse, kSomeoneElse), 0); }
    static uid_t owner_of(const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_uid;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

// A data folder holding another user's file or folder, at any depth, is refused whatever its
// mode, naming it, and left as it is: a stranger's db.key, say, is one they can still rewrite
// through a link of their own, and the database would be locked for good. The refusal ends with
// one command that gives the whole folder back, closed to others; run once, the folder is taken
// with everything still in it.
TEST_F(FolderLockOthersFilesTest, AnotherUsersEntryAtAnyDepthIsRefusedAndTheCommandGivenTakesItBack) {
    fs::create_directories(data() / "backups" / "old" / "older");
    write_text(data() / "bar.db", "the database");
    write_text(data() / "db.key", "the key");
    write_text(data() / "backups" / "backup.db", "a backup");
    fs::create_symlink("bar.db", data() / "a link");
    struct Case {
        fs::path planted;
        mode_t mode;
    };
    const std::string advice = give_back(fs::canonical(data()).string());
    const auto alone = [&](const fs::path& p) {
        return p.string() + " belongs to another user. Tapfold keeps its database key in the data folder" + advice;
    };
    const auto others_can_change = [&](const fs::path& p) {
        return "The data folder " + data().string() + " can be changed by other users, and " + p.string() +
               " belongs to another user. Tapfold keeps its database key there" + advice;
    };
    const std::vector<Case> cases = {
        {data() / "db.key", 0700},
        {data() / "backups" / "backup.db", 0700},
        {data() / "backups", 0700},
        {data() / kFolderLockFile, 0700},
        {data() / "a link", 0700},
        {data() / "backups" / "old" / "older" / "x.db", 0700},
        {data() / "backups" / "old" / "older", 0750},
        {data() / "db.key", 0777},
        {data() / "bar.db", 0775},
        {data() / "backups" / "backup.db", 0777},
        {data() / "backups", 01777},
        {data() / "backups" / "old" / "older" / "x.db", 0770},
    };
    for (const auto& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        SCOPED_TRACE(c.planted.string() + " in a folder of mode " + mode);
        if (!fs::exists(fs::symlink_status(c.planted))) write_text(c.planted, "someone else's");
        give_away(c.planted);
        ASSERT_EQ(::chmod(data().c_str(), c.mode), 0);
        const auto before = everything_in(data());
        auto claim = claim_data_folder(data()).value();
        EXPECT_FALSE(claim.lock.held());
        EXPECT_EQ(claim.refused, (c.mode & 022) == 0 ? alone(c.planted) : others_can_change(c.planted));
        EXPECT_EQ(mode_of(data()), c.mode);
        EXPECT_EQ(everything_in(data()), before);

        EXPECT_EQ(run_command_in(claim.refused), 0);
        EXPECT_EQ(owner_of(c.planted), ::geteuid());
        EXPECT_EQ(mode_of(data()) & 077, 0u);
        EXPECT_EQ(everything_in(data()), before);
        EXPECT_TRUE(claim_data_folder(data()).value().lock.held());
    }
}

// A link in the folder leads nowhere the look goes: a stranger's folder elsewhere that a link of
// the user's own points at is not the data folder's.
TEST_F(FolderLockOthersFilesTest, ALinkIsNotFollowedToAnotherUsersFolder) {
    fs::create_directory(dir / "elsewhere");
    write_text(dir / "elsewhere" / "theirs", "someone else's");
    give_away(dir / "elsewhere");
    give_away(dir / "elsewhere" / "theirs");
    fs::create_directory_symlink(dir / "elsewhere", data() / "elsewhere");
    EXPECT_TRUE(claim_data_folder(data()).value().lock.held());
}

// A folder of another user's (copied in whole by another account, say) is refused before it is
// locked, with the same one command, the folder's path quoted for the shell where it needs to
// be; run once, the folder and all in it are taken as they are.
TEST_F(FolderLockOthersFilesTest, AnotherUsersFolderIsRefusedAndTheCommandGivenTakesItBack) {
    struct Case {
        fs::path folder;
        std::string word;  // the folder as the command names it
    };
    const fs::path odd = dir / "the venue's data (copy)";
    const std::vector<Case> cases = {
        {data(), fs::canonical(dir.path()).string() + "/data"},
        {odd, "'" + fs::canonical(dir.path()).string() + "/the venue'\\''s data (copy)'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        ASSERT_TRUE(create_data_folder(c.folder));
        fs::create_directory(c.folder / "backups");
        write_text(c.folder / "bar.db", "the database");
        write_text(c.folder / "backups" / "backup.db", "a backup");
        for (const auto& e : fs::recursive_directory_iterator(c.folder)) give_away(e.path());
        give_away(c.folder);
        const auto before = everything_in(c.folder);
        auto claim = claim_data_folder(c.folder).value();
        EXPECT_FALSE(claim.lock.held());
        EXPECT_EQ(claim.refused, "The data folder " + c.folder.string() +
                                     " belongs to another user. Tapfold keeps its database key there" +
                                     give_back(c.word));
        EXPECT_FALSE(fs::exists(c.folder / kFolderLockFile));

        EXPECT_EQ(run_command_in(claim.refused), 0);
        EXPECT_EQ(owner_of(c.folder / "backups" / "backup.db"), ::geteuid());
        EXPECT_EQ(everything_in(c.folder), before);
        EXPECT_TRUE(claim_data_folder(c.folder).value().lock.held());
    }
}

}  // namespace
}  // namespace tapfold::test
