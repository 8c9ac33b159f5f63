// The data folder is the program's alone: another process reading its database never costs an
// answered write, and a second program on the same folder is turned away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "db/columns.hpp"
#include "db/pool.hpp"
#include "folder_lock.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

class DataFolderTest : public ProgramFolderTest {
protected:
    struct Running {
        std::unique_ptr<Program> program;
        unsigned short port = 0;
        std::string base;
        std::string cookie;
    };

    std::string db_file() const { return (data() / "bar.db").string(); }

    // How a refusal about whose the folder is ends: the one command that gives it all back to
    // the program's user.
    std::string give_back(uid_t user_id = ::geteuid()) const {
        const std::string user = ::getpwuid(user_id)->pw_name;
        return ", so everything in it must be " + user + "'s alone: to give it all back to " + user +
               " and close it to others, run this as the superuser, then start Tapfold again: " +
               give_back_command(user_id);
    }
    std::string give_back_command(uid_t user_id = ::geteuid()) const {
        const std::string user = ::getpwuid(user_id)->pw_name;
        const std::string folder = (fs::canonical(dir.path()) / "data").string();
        return "chown -R " + user + ": " + folder + " && chmod -R go-rwx " + folder;
    }

    // The venue's own account where a test switches users (only the superuser can), and how the
    // program is started as it. Every account may pass through the data folder's parent, as
    // through a home folder.
    static constexpr uid_t kVenueUser = 65534;
    std::vector<std::string> as_the_venues_user() const {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        return {"setpriv", "--reuid=" + std::to_string(kVenueUser),
                "--regid=" + std::to_string(::getpwuid(kVenueUser)->pw_gid), "--clear-groups", "--"};
    }

    // The data folder and everything in it are the owner's alone: no one else may read, change
    // or reach into any of it.
    void expect_no_one_else_can_read_or_change_the_folder() const {
        struct stat st{};
        ASSERT_EQ(::lstat(data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << data() << " " << std::oct << (st.st_mode & 07777);
        for (const auto& e : fs::recursive_directory_iterator(data())) {
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " " << std::oct << (st.st_mode & 07777);
        }
    }

    // A start that is refused: what it said.
    std::string refused_start(std::vector<std::string> launcher = {}) {
        Program p({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())},
                  std::move(launcher));
        EXPECT_EQ(p.wait_for_line("Tapfold"), "");
        EXPECT_EQ(p.wait_for_exit(180'000), 1);
        return p.errors();
    }

    // The command a refusal gives, to the end of its line, run as it stands by /bin/sh.
    static void run_the_command_given(const std::string& said) {
        const std::string lead = "then start Tapfold again: ";
        const auto at = said.find(lead);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string command = said.substr(at + lead.size(), said.find('\n', at) - at - lead.size());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The venue's bill opened before, and no Owner made afresh: the venue started on its own data.
    void expect_the_venue_starts_on_its_data(std::int64_t bill, std::vector<std::string> launcher = {}) {
        Running running;
        running.program = std::make_unique<Program>(
            std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())},
            std::move(launcher));
        running.port = serving_port(*running.program);
        ASSERT_NE(running.port, 0) << running.program->errors();
        running.base = "http://127.0.0.1:" + std::to_string(running.port);
        const auto res = http_json("POST", running.base + "/auth/login",
                                   R"({"userId":1,"pin":")" + std::string(TAPFOLD_TEST_OWNER_PIN) + "\"}");
        ASSERT_EQ(res.status, 200) << res.body;
        const auto set = res.header("set-cookie");
        const auto kept = http_get(running.base + "/api/orders/" + std::to_string(bill),
                                   {"Cookie: " + set.substr(0, set.find(';'))});
        EXPECT_EQ(kept.status, 200) << kept.body;
        EXPECT_EQ(kept.json().value("label", std::string()), "Anna") << kept.body;
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
        EXPECT_EQ(running.program->output().find("Owner account was created"), std::string::npos);
        EXPECT_EQ(running.program->errors().find("Owner account was created"), std::string::npos);
    }

    // The venue as it stood after a night: a bill opened, a backup made. Answers the bill.
    std::int64_t a_venue_with_a_bill_and_a_backup() {
        auto running = start();
        const auto opened =
            http_json("POST", running.base + "/api/orders", R"({"kind":"TAB","label":"Anna"})", {running.cookie});
        EXPECT_EQ(opened.status, 200) << opened.body;
        const auto backup = http_json("POST", running.base + "/api/backups", "", {running.cookie});
        EXPECT_EQ(backup.status, 200) << backup.body;
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
        return opened.json().value("id", std::int64_t{0});
    }

    Running start() {
        Running r;
        r.program = std::make_unique<Program>(
            std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
        r.port = serving_port(*r.program);
        EXPECT_NE(r.port, 0) << r.program->errors();
        r.base = "http://127.0.0.1:" + std::to_string(r.port);
        const auto res = http_json("POST", r.base + "/auth/login",
                                   R"({"userId":1,"pin":")" + std::string(TAPFOLD_TEST_OWNER_PIN) + "\"}");
        EXPECT_EQ(res.status, 200) << res.body;
        const auto set = res.header("set-cookie");
        r.cookie = "Cookie: " + set.substr(0, set.find(';'));
        return r;
    }

    // Adds menu categories; answers the names the program said it stored.
    static std::vector<std::string> add_categories(const Running& r, const std::string& prefix, int count) {
        std::vector<std::string> answered;
        for (int i = 0; i < count; ++i) {
            const auto name = prefix + " " + std::to_string(i);
            const auto res = http_json("POST", r.base + "/api/menu/categories", nlohmann::json({{"name", name}}).dump(),
                                       {r.cookie});
            EXPECT_EQ(res.status, 201) << res.body;
            if (res.status == 201) answered.push_back(name);
        }
        return answered;
    }

    // What the file holds once no program has it open, and whether it checks out whole.
    struct Stored {
        std::vector<std::string> categories;
        std::string integrity;
    };
    Stored stored() const {
        auto c = db::open_keyed(db_file(), key());
        if (!c) throw std::runtime_error(c.error().debug());
        Stored s;
        s.categories = db::read_all<std::string>(**c, "SELECT name FROM menu_categories",
                                                 [](const db::Statement& st) { return db::read_text(st, 0); })
                           .value();
        s.integrity = db::read_first_text(**c, "PRAGMA integrity_check").value().value_or("");
        return s;
    }
};

// Someone opens the live database beside the running program, reads and closes it again (as
// a technician's database tool would); the program goes on writing and then loses its power.
// Every write it answered before the cut is in the file at the next start.
TEST_F(DataFolderTest, AnotherProcessReadingTheLiveFileCostsNoAnsweredWrite) {
    struct Case {
        const char* name;
        std::function<Result<std::unique_ptr<db::Connection>>(const std::string& path, const std::string& key)> open;
    };
    const Case cases[] = {
        {"with the key", [](const std::string& path, const std::string& key) { return db::open_keyed(path, key); }},
        {"read-only with the key",
         [](const std::string& path, const std::string& key) { return db::open_with_key(path, key, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        std::vector<std::string> answered;
        {
            auto running = start();
            answered = add_categories(running, "Before", 3);
            {
                auto other = c.open(db_file(), key());
                ASSERT_TRUE(other) << other.error().debug();
                auto count = db::read_first_int(**other, "SELECT count(*) FROM menu_categories");
                ASSERT_TRUE(count) << count.error().debug();
                EXPECT_GE(count->value_or(0), 3);
            }
            for (auto& name : add_categories(running, "After", 5)) answered.push_back(name);
            EXPECT_EQ(running.program->stop(SIGKILL), 128 + SIGKILL);
        }
        {
            // The lock the killed program held on its folder is gone with it.
            auto restarted = start();
            EXPECT_EQ(restarted.program->stop(SIGTERM), 0) << restarted.program->errors();
        }
        const auto s = stored();
        EXPECT_THAT(s.categories, ::testing::IsSupersetOf(answered));
        EXPECT_EQ(s.integrity, "ok");
    }
}

// A second start on a folder a running program holds (the start at login and a double click)
// ends at once and names the running one; the first goes on as before. Once the first is
// killed outright, a start is let in.
TEST_F(DataFolderTest, ASecondProgramOnTheSameFolderIsTurnedAway) {
    std::vector<std::string> answered;
    {
        auto first = start();
        answered = add_categories(first, "First", 2);

        Program second({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
        EXPECT_EQ(second.wait_for_line("Tapfold"), "");
        // A limit only so that a second program left serving fails the test instead of hanging it.
        EXPECT_EQ(second.wait_for_exit(180'000), 1);
        EXPECT_NE(second.errors().find(already_running_text(first.port)), std::string::npos) << second.errors();
        EXPECT_EQ(already_running_text(first.port),
                  "Tapfold is already running with this data folder (port " + std::to_string(first.port) + ")");

        // Deleting tapfold.lock lets no second program in either: the lock is on the folder.
        fs::remove(data() / kFolderLockFile);
        Program third({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
        EXPECT_EQ(third.wait_for_line("Tapfold"), "");
        EXPECT_EQ(third.wait_for_exit(180'000), 1);
        EXPECT_NE(third.errors().find(already_running_text(std::nullopt)), std::string::npos) << third.errors();

        for (auto& name : add_categories(first, "Then", 2)) answered.push_back(name);
        EXPECT_EQ(first.program->stop(SIGKILL), 128 + SIGKILL);
    }
    {
        auto after_kill = start();
        EXPECT_EQ(after_kill.program->stop(SIGTERM), 0) << after_kill.program->errors();
    }
    const auto s = stored();
    EXPECT_THAT(s.categories, ::testing::IsSupersetOf(answered));
    EXPECT_EQ(s.integrity, "ok");
}

// An earlier release holds a flock on tapfold.lock, not on the folder. While it runs a start
// is turned away, naming its port; while this one runs, that lock can't be had, so the earlier
// release is turned away in its turn.
TEST_F(DataFolderTest, AnEarlierReleaseAndThisOneNeverRunOnOneFolderTogether) {
    ASSERT_TRUE(create_data_folder(data()));
    const fs::path lock_file = data() / kFolderLockFile;
    { std::ofstream(lock_file, std::ios::binary) << "8150\n"; }
    const int earlier = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(::flock(earlier, LOCK_EX | LOCK_NB), 0);
    Program turned_away({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
    EXPECT_EQ(turned_away.wait_for_line("Tapfold"), "");
    EXPECT_EQ(turned_away.wait_for_exit(180'000), 1);
    EXPECT_NE(turned_away.errors().find(already_running_text(8150)), std::string::npos) << turned_away.errors();
    EXPECT_FALSE(fs::exists(data() / "db.key"));
    ::close(earlier);

    auto running = start();
    const int later = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(later, 0);
    EXPECT_EQ(::flock(later, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
    EXPECT_EQ(::flock(later, LOCK_EX | LOCK_NB), 0);
    ::close(later);
}

// A data folder of the user's own that the group can write to (an earlier release made it
// under a umask of 002) starts, and is the user's alone from then on; the log says so.
TEST_F(DataFolderTest, AnOwnFolderTheGroupCanWriteToStartsAndBecomesOwnerOnly) {
    fs::create_directory(data());
    fs::create_directory(data() / "backups");
    { std::ofstream(data() / "backups" / "notes.txt", std::ios::binary) << "the owner's"; }
    ASSERT_EQ(::chmod(data().c_str(), 0775), 0);
    auto running = start();
    struct stat st{};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(running.program->output().find("the data folder " + data().string() +
                                             " could be changed by other users: it is now this user's alone (0700)"),
              std::string::npos)
        << running.program->output();
    EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
}

// A folder the program must not use is refused before anything in it is touched, and the start
// ends with a sentence that says what to do.
TEST_F(DataFolderTest, AStartRefusesAFolderItMustNotUseAndSaysWhy) {
    const fs::path precious = dir / "precious.txt";
    const std::string kept = "someone's file";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string said;
        bool needs_superuser = false;
    };
    const std::string link_said =
        (data() / kFolderLockFile).string() + " is a symbolic link. Tapfold writes its port there: move it out of "
                                              "the data folder and start Tapfold again.";
    const std::vector<Case> cases = {
        {"tapfold.lock a link to the database", [&] { fs::create_symlink(db_file(), data() / kFolderLockFile); },
         link_said},
        {"tapfold.lock a link to a file elsewhere",
         [&] {
             fs::remove(db_file());
             fs::create_symlink(precious, data() / kFolderLockFile);
         },
         link_said},
        {"a folder others can change, holding another user's file",
         [&] {
             fs::permissions(data(), fs::perms::all);
             const fs::path theirs = data() / "left by someone";
             { std::ofstream(theirs, std::ios::binary) << kept; }
             ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
         },
         "The data folder " + data().string() + " can be changed by other users, and " +
             (data() / "left by someone").string() + " belongs to another user. Tapfold keeps its database key there" +
             give_back(),
         true},
        // Linked in while the folder was open, and the folder closed since: the stranger could
        // rewrite the key through their own file, and the database would never open again.
        {"a folder of the user's alone, holding another user's key",
         [&] {
             fs::remove(db_file());
             const fs::path theirs = dir / "their.key";
             { std::ofstream(theirs, std::ios::binary) << std::string(64, 'a'); }
             ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
             fs::create_hard_link(theirs, data() / "db.key");
         },
         (data() / "db.key").string() +
             " belongs to another user. Tapfold keeps its database key in the data folder" + give_back(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the superuser can hand a file to someone else.
        if (c.needs_superuser && ::geteuid() != 0) continue;
        fs::remove_all(data());
        fs::create_directory(data());
        fs::permissions(data(), fs::perms::owner_all);
        { std::ofstream(db_file(), std::ios::binary) << kept; }
        { std::ofstream(precious, std::ios::binary) << kept; }
        c.plant();
        const auto before = everything_in(data());
        Program p({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
        EXPECT_EQ(p.wait_for_line("Tapfold"), "");
        EXPECT_EQ(p.wait_for_exit(180'000), 1);
        EXPECT_NE(p.errors().find(c.said), std::string::npos) << p.errors();
        EXPECT_EQ(read_file(precious), kept);
        EXPECT_EQ(everything_in(data()), before);
    }
}

// A venue copied to a new PC or account, or restored with another account's tools: whichever of
// its files, or the whole folder, is another user's, the start is refused naming it, with no word
// of removing anything and nothing touched. The one command the refusal gives, run once, lets the
// venue start on its own data: its bill still there, no Owner made afresh.
TEST_F(DataFolderTest, AFolderWithAnotherUsersEntryIsGivenBackByTheCommandTheRefusalGives) {
    // Only the superuser can hand a file to someone else.
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    std::int64_t bill = 0;
    {
        auto running = start();
        const auto opened =
            http_json("POST", running.base + "/api/orders", R"({"kind":"TAB","label":"Anna"})", {running.cookie});
        ASSERT_EQ(opened.status, 200) << opened.body;
        bill = opened.json()["id"];
        const auto backup = http_json("POST", running.base + "/api/backups", "", {running.cookie});
        ASSERT_EQ(backup.status, 200) << backup.body;
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
    }
    const fs::path backups = data() / "backups";
    ASSERT_FALSE(fs::is_empty(backups));
    const fs::path backup_copy = fs::directory_iterator(backups)->path();
    fs::create_directories(backups / "old" / "older");
    { std::ofstream(backups / "old" / "older" / "x.db", std::ios::binary) << "an old copy"; }
    const fs::path venue = dir / "venue";
    fs::copy(data(), venue, fs::copy_options::recursive);

    const auto give_away = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0); };
    struct Case {
        std::string name;
        fs::path named;
        bool whole = false;
    };
    const std::vector<Case> cases = {
        {"the database", data() / "bar.db"},
        {"the key", data() / "db.key"},
        {"the backups folder", backups},
        {"a backup copy", backup_copy},
        {"a file two folders down", backups / "old" / "older" / "x.db"},
        {"the whole folder", data(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::copy(venue, data(), fs::copy_options::recursive);
        if (c.whole) {
            for (const auto& e : fs::recursive_directory_iterator(data())) give_away(e.path());
        }
        give_away(c.named);
        const auto before = everything_in(data());

        Program refused({"--headless", "--data-dir", data().string(), "--port", std::to_string(free_port())});
        EXPECT_EQ(refused.wait_for_line("Tapfold"), "");
        EXPECT_EQ(refused.wait_for_exit(180'000), 1);
        const std::string said = refused.errors();
        const std::string whose = c.whole ? "The data folder " + data().string() + " belongs to another user. "
                                          : c.named.string() + " belongs to another user. ";
        EXPECT_NE(said.find(whose), std::string::npos) << said;
        std::string lower = said;
        std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(lower.find("remove"), std::string::npos) << said;
        EXPECT_EQ(lower.find("delete"), std::string::npos) << said;
        EXPECT_EQ(everything_in(data()), before);

        // The command as the refusal gives it, to the end of its line, run as it stands.
        const std::string lead = "then start Tapfold again: ";
        const auto at = said.find(lead);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string command = said.substr(at + lead.size(), said.find('\n', at) - at - lead.size());
        EXPECT_EQ(command, give_back_command());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        auto running = start();
        const auto kept = http_get(running.base + "/api/orders/" + std::to_string(bill), {running.cookie});
        EXPECT_EQ(kept.status, 200) << kept.body;
        EXPECT_EQ(kept.json().value("label", std::string()), "Anna") << kept.body;
        EXPECT_TRUE(fs::exists(backup_copy));
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
        EXPECT_EQ(running.program->output().find("Owner account was created"), std::string::npos);
        EXPECT_EQ(running.program->errors().find("Owner account was created"), std::string::npos);
    }
}

// Someone else on the PC, while the data folder was open to everyone, put a link to a copy of
// his own in place of one of the venue's files, so he could change it later (rewrite the key,
// swap in an older database). The start is refused, naming the link and where it points; the
// command it gives, run as printed, puts a copy of his file in the link's place and gives the
// folder back. The venue starts on its own data, and what he then does to his file changes
// nothing.
TEST_F(DataFolderTest, AnotherUsersLinkInPlaceOfTheVenuesFileIsReplacedByACopyOfWhatItPointsAt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    const std::int64_t bill = a_venue_with_a_bill_and_a_backup();
    const fs::path backups = data() / "backups";
    const fs::path backup_copy = fs::directory_iterator(backups)->path();
    const fs::path venue = dir / "venue";
    fs::copy(data(), venue, fs::copy_options::recursive);
    const fs::path his = dir / "his";

    const std::vector<fs::path> entries = {data() / "db.key", data() / "bar.db", backups, backup_copy};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.filename().string());
        fs::remove_all(data());
        fs::copy(venue, data(), fs::copy_options::recursive);
        fs::permissions(data(), fs::perms::all);
        // His copy of the entry, in a folder of his, and his link in its place.
        fs::remove_all(his);
        fs::create_directory(his);
        const fs::path theirs = his / entry.filename();
        fs::copy(entry, theirs, fs::copy_options::recursive);
        fs::remove_all(entry);
        fs::create_directory_symlink(theirs, entry);
        ASSERT_EQ(::lchown(entry.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(his.c_str(), 65534, 65534), 0);
        for (const auto& e : fs::recursive_directory_iterator(his)) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
        const auto before = everything_in(data());

        const std::string said = refused_start();
        EXPECT_NE(said.find(entry.string() + " is a symbolic link to " + theirs.string() + "."), std::string::npos)
            << said;
        std::string lower = said;
        std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(lower.find("delete"), std::string::npos) << said;
        EXPECT_EQ(everything_in(data()), before);
        run_the_command_given(said);
        EXPECT_FALSE(fs::is_symlink(entry));

        // He changes his file, or empties his folder: nothing in the data folder changes.
        const auto copied = everything_in(data());
        if (fs::is_directory(theirs)) {
            for (const auto& e : fs::directory_iterator(theirs)) fs::remove(e.path());
        } else {
            std::ofstream(theirs, std::ios::binary | std::ios::trunc) << std::string(64, 'b');
        }
        EXPECT_TRUE(everything_in(data()) == copied);
        expect_the_venue_starts_on_its_data(bill);
        EXPECT_TRUE(fs::is_regular_file(backup_copy));
        struct stat st{};
        ASSERT_EQ(::stat(data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}

// A db.key of a terabyte (sparse, so it takes no disk), as a copy put in place of a link might
// be: the start refuses it at once, by name, with its size, before reading any of it, so it
// never holds the start up nor grows the program; the database is left as it is.
TEST_F(DataFolderTest, AKeyFileFarLongerThanAKeyIsRefusedAtOnceByName) {
    ASSERT_TRUE(create_data_folder(data()));
    { std::ofstream(db_file(), std::ios::binary) << "the venue's database"; }
    const fs::path key_file = data() / "db.key";
    const int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr off_t kTerabyte = off_t{1} << 40;
    ASSERT_EQ(::ftruncate(fd, kTerabyte), 0);
    ::close(fd);
    // The kernel notes every read of the file, as it happens.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, key_file.c_str(), IN_ACCESS), 0);

    const std::string said = refused_start();
    alignas(inotify_event) char events[4096];
    EXPECT_EQ(::read(reads, events, sizeof events), -1) << "db.key was read";
    ::close(reads);
    EXPECT_NE(said.find("db.key is not a key: it is " + std::to_string(kTerabyte) +
                        " bytes long, and a key is 64 characters: put the venue's own db.key in its place and start "
                        "Tapfold again"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_file(db_file()), "the venue's database");
    EXPECT_EQ(fs::file_size(key_file), static_cast<std::uintmax_t>(kTerabyte));
}

// Another account on the PC, while the program is stopped and the folder is open to everyone
// (as an earlier release left it under a umask of 000), moves the venue's file aside, puts a
// link to it in its place, and beside it a link to a file of his own that anyone may write, under
// the name a copy would take. The refusal, followed exactly as printed by the superuser, never
// writes the venue's key or database into his file; the venue then starts on its own data, the
// file a plain one of the venue's user holding what it held.
TEST_F(DataFolderTest, TheAdviceForALinkNeverWritesTheVenuesDataIntoAnotherAccountsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the program can be run as another user only by the superuser";
    const uid_t venue_user = kVenueUser;
    const uid_t him = 4242;
    const auto as_venue_user = as_the_venues_user();
    const std::int64_t bill = a_venue_with_a_bill_and_a_backup();
    const std::string venue_key = key();
    const fs::path venue = dir / "venue";
    fs::copy(data(), venue, fs::copy_options::recursive);
    const fs::path his = dir / "his";

    for (const std::string entry : {"db.key", "bar.db"}) {
        SCOPED_TRACE(entry);
        fs::remove_all(data());
        fs::copy(venue, data(), fs::copy_options::recursive);
        ASSERT_EQ(::lchown(data().c_str(), venue_user, venue_user), 0);
        for (const auto& e : fs::recursive_directory_iterator(data()))
            ASSERT_EQ(::lchown(e.path().c_str(), venue_user, venue_user), 0);
        fs::permissions(data(), fs::perms::all);
        fs::remove_all(his);
        fs::create_directory(his);
        { std::ofstream(his / "notes.txt", std::ios::binary) << "his own"; }
        fs::permissions(his / "notes.txt", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                              fs::perms::others_exec));
        ASSERT_EQ(::chown(his.c_str(), him, him), 0);
        ASSERT_EQ(::chown((his / "notes.txt").c_str(), him, him), 0);
        const fs::path place = data() / entry;
        // As him: the venue's file aside, a link to it in its place, a link to his file beside it.
        const std::string rearranged = "setpriv --reuid=" + std::to_string(him) + " --regid=" + std::to_string(him) +
                                       " --clear-groups -- /bin/sh -c 'mv \"$1\" \"$1.orig\" && ln -s \"$1.orig\" "
                                       "\"$1\" && ln -s \"$2\" \"$1.copy\"' him '" +
                                       place.string() + "' '" + (his / "notes.txt").string() + "'";
        ASSERT_EQ(std::system(rearranged.c_str()), 0) << rearranged;
        const auto his_before = everything_in(his);

        const std::string said = refused_start(as_venue_user);
        EXPECT_NE(said.find(place.string() + " is a symbolic link to " + place.string() + ".orig."), std::string::npos)
            << said;
        // Compared whole, shown short: his file must never hold the venue's key or database.
        const auto his_file_unchanged = [&] {
            EXPECT_TRUE(everything_in(his) == his_before)
                << "his file now holds " << fs::file_size(his / "notes.txt") << " bytes";
        };
        run_the_command_given(said);
        his_file_unchanged();
        expect_the_venue_starts_on_its_data(bill, as_venue_user);
        his_file_unchanged();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
        EXPECT_EQ(read_file(data() / "db.key"), venue_key);
        for (const auto& e : fs::recursive_directory_iterator(data())) {
            struct stat st{};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, venue_user) << e.path();
        }
    }
}

// A folder an earlier release left open to everyone (the folders 0777, every file in them 0666,
// as under a umask of 000), all of it the user's, the database's side files and the lock file
// left by a program that was killed: after a start nothing in it can be read or changed by
// anyone else, and the log says so.
TEST_F(DataFolderTest, AnOldOpenFolderIsTheUsersAloneAfterAStart) {
    {
        auto running = start();
        EXPECT_EQ(http_json("POST", running.base + "/api/orders", R"({"kind":"TAB","label":"Anna"})", {running.cookie})
                      .status,
                  200);
        EXPECT_EQ(http_json("POST", running.base + "/api/backups", "", {running.cookie}).status, 200);
        EXPECT_EQ(running.program->stop(SIGKILL), 128 + SIGKILL);
    }
    for (const auto* kept : {"bar.db", "bar.db-wal", "bar.db-shm", "db.key", kFolderLockFile, "backups"})
        ASSERT_TRUE(fs::exists(data() / kept)) << kept;
    const auto open_up = [](const fs::path& p) {
        ASSERT_EQ(::chmod(p.c_str(), fs::is_directory(fs::symlink_status(p)) ? 0777 : 0666), 0) << p;
    };
    open_up(data());
    for (const auto& e : fs::recursive_directory_iterator(data())) open_up(e.path());

    auto running = start();
    expect_no_one_else_can_read_or_change_the_folder();
    EXPECT_NE(running.program->output().find("of the data folder " + data().string() +
                                             " were open to other users: they are now this user's alone"),
              std::string::npos)
        << running.program->output();
    EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
}

// Started under a umask of 000 in a folder its owner made (0755): nothing the program makes can
// be changed by anyone else, and its key can't be read by them. A backups folder an earlier
// release left open to everyone is closed at the next start, or, holding another user's file,
// named with the one command.
TEST_F(DataFolderTest, UnderAnOpenUmaskEverythingTheProgramMakesIsTheUsersAlone) {
    fs::create_directory(data());
    fs::permissions(data(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Put back however the test ends: the shard's later tests run in this process.
    struct UmaskKept {
        mode_t was;
        ~UmaskKept() { ::umask(was); }
    } const kept{::umask(0)};
    std::int64_t bill = 0;
    {
        auto running = start();
        const auto opened =
            http_json("POST", running.base + "/api/orders", R"({"kind":"TAB","label":"Anna"})", {running.cookie});
        EXPECT_EQ(opened.status, 200) << opened.body;
        bill = opened.json().value("id", std::int64_t{0});
        EXPECT_EQ(http_json("POST", running.base + "/api/backups", "", {running.cookie}).status, 200);
        // Looked at while it runs, with the database's side files there.
        expect_no_one_else_can_read_or_change_the_folder();
        EXPECT_TRUE(fs::exists(data() / "bar.db-wal"));
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
    }
    const fs::path backups = data() / "backups";
    fs::permissions(backups, fs::perms::all);
    {
        auto running = start();
        struct stat st{};
        ASSERT_EQ(::stat(backups.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_NE(running.program->output().find("the folder " + backups.string() +
                                                 " could be changed by other users: it is now this user's alone (0700)"),
                  std::string::npos)
            << running.program->output();
        EXPECT_EQ(running.program->stop(SIGTERM), 0) << running.program->errors();
    }
    if (::geteuid() == 0) {
        fs::permissions(backups, fs::perms::all);
        const fs::path planted = backups / "planted.db";
        { std::ofstream(planted, std::ios::binary) << "someone's"; }
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        const std::string said = refused_start();
        EXPECT_NE(said.find("The folder " + backups.string() + " can be changed by other users, and " +
                            planted.string() + " belongs to another user. Tapfold keeps its database key there" +
                            give_back()),
                  std::string::npos)
            << said;
        run_the_command_given(said);
        expect_the_venue_starts_on_its_data(bill);
    }
}

// One start as the superuser left the data folder the superuser's, 0700. The venue's user, who
// can't even open it, is told whose it is with the one command; run as printed, the venue
// starts for its user with its data.
TEST_F(DataFolderTest, AFolderTheSuperuserLeftClosedIsNamedWithTheCommand) {
    if (::geteuid() != 0) GTEST_SKIP() << "the program can be run as another user only by the superuser";
    const uid_t venue_user = kVenueUser;
    const auto as_venue_user = as_the_venues_user();
    const std::int64_t bill = a_venue_with_a_bill_and_a_backup();
    fs::permissions(data(), fs::perms::owner_all);

    const std::string said = refused_start(as_venue_user);
    EXPECT_NE(said.find("The data folder " + data().string() + " belongs to another user. Tapfold keeps its database "
                        "key there" + give_back(venue_user)),
              std::string::npos)
        << said;
    run_the_command_given(said);
    expect_the_venue_starts_on_its_data(bill, as_venue_user);
}

}  // namespace
}  // namespace tapfold::test
