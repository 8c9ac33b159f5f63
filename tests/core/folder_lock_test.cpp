// The data folder's lock: one program per folder whatever is done to tapfold.lock, and beside
// the releases that locked tapfold.lock alone; nothing written through a link put in its place,
// and no folder other users can change, nor one that holds a file of theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "folder_lock.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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
    const std::string fix = ". Tapfold writes its port there: remove it and start Tapfold again.";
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
        write_file(db, db_bytes);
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
    write_file(lock_file(), "8150\n");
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
// only the user's own files is made owner-only; one only others can read is left as it is.
TEST_F(FolderLockTest, AnOwnFolderOthersCanWriteToIsMadeOwnerOnly) {
    struct Case {
        mode_t mode;
        bool made_owner_only;
    };
    fs::create_directory(data() / "backups");
    write_file(data() / "bar.db", "the database");
    write_file(data() / "backups" / "backup.db", "a backup");
    for (const auto& c : {Case{0700, false}, Case{0750, false}, Case{0755, false}, Case{0775, true}, Case{0770, true},
                          Case{0707, true}, Case{0777, true}, Case{01777, true}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(data().c_str(), c.mode), 0);
        auto claim = claim_data_folder(data()).value();
        EXPECT_TRUE(claim.lock.held());
        EXPECT_EQ(claim.refused, "");
        EXPECT_EQ(claim.made_owner_only, c.made_owner_only);
        struct stat st{};
        ASSERT_EQ(::stat(data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.made_owner_only ? 0700u : c.mode);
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
    static void give_away(const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kSomeoneElse, kSomeoneElse), 0); }
    static void take_back(const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), ::geteuid(), ::getegid()), 0); }
    static mode_t mode_of(const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

// A data folder holding another user's file, there or in its own subfolder, is refused whatever
// its mode, naming the file, and left as it is: a stranger's db.key, say, is one they can still
// rewrite through a link of their own, and the database would be locked for good. A folder
// others can write to is also told to be closed.
TEST_F(FolderLockOthersFilesTest, AFolderHoldingAnotherUsersFileIsRefusedWhateverItsMode) {
    fs::create_directory(data() / "backups");
    write_file(data() / "bar.db", "the database");
    struct Case {
        fs::path planted;
        mode_t mode;
        std::string removal;
    };
    const auto alone = [&](const fs::path& p, const std::string& removal) {
        return p.string() + " belongs to another user. Tapfold keeps its database key in the data folder, so "
                            "nothing in it may be anyone else's: " + removal + " and start Tapfold again.";
    };
    const auto others_can_change = [&](const fs::path& p, const std::string& removal) {
        return "The data folder " + data().string() + " can be changed by other users, and " + p.string() +
               " belongs to another user. Tapfold keeps its database key there: run chmod 700 " + data().string() +
               ", " + removal + " and start Tapfold again.";
    };
    const std::vector<Case> cases = {
        {data() / "db.key", 0700, "remove that file"},
        {data() / "backups" / "backup.db", 0700, "remove that file"},
        {data() / "backups", 0700, "remove that folder"},
        {data() / kFolderLockFile, 0700, "remove that file"},
        {data() / "db.key", 0777, "remove that file"},
        {data() / "bar.db", 0775, "remove that file"},
        {data() / "backups" / "backup.db", 0777, "remove that file"},
        {data() / "backups", 01777, "remove that folder"},
    };
    for (const auto& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        SCOPED_TRACE(c.planted.string() + " in a folder of mode " + mode);
        if (!fs::exists(c.planted)) write_file(c.planted, "someone else's");
        give_away(c.planted);
        ASSERT_EQ(::chmod(data().c_str(), c.mode), 0);
        const auto before = everything_in(data());
        auto claim = claim_data_folder(data()).value();
        EXPECT_FALSE(claim.lock.held());
        EXPECT_EQ(claim.refused, c.mode == 0700 ? alone(c.planted, c.removal) : others_can_change(c.planted, c.removal));
        EXPECT_EQ(mode_of(data()), c.mode);
        EXPECT_EQ(everything_in(data()), before);
        take_back(c.planted);
        if (!fs::is_directory(c.planted) && c.planted.filename() != "bar.db") fs::remove(c.planted);
    }
    // Every one of them the user's own again: taken, the open folder made owner-only.
    ASSERT_EQ(::chmod(data().c_str(), 0777), 0);
    auto claim = claim_data_folder(data()).value();
    EXPECT_TRUE(claim.lock.held());
    EXPECT_TRUE(claim.made_owner_only);
    EXPECT_EQ(mode_of(data()), 0700u);
}

TEST_F(FolderLockOthersFilesTest, AnotherUsersFolderIsRefused) {
    give_away(data());
    auto claim = claim_data_folder(data()).value();
    EXPECT_FALSE(claim.lock.held());
    EXPECT_EQ(claim.refused, "The data folder " + data().string() +
                                 " belongs to another user. Tapfold keeps its database key there, so start it with a "
                                 "folder of your own (--data-dir), or make this one yours with chown.");
    EXPECT_FALSE(fs::exists(lock_file()));
}

}  // namespace
}  // namespace tapfold::test
