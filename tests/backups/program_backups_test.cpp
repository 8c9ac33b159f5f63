// Backups and restore in the real program: a restore across a restart, and a backup cut off
// by a hard kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "backups/backup.hpp"
#include "backups/backups_fixture.hpp"
#include "clock.hpp"
#include "db/pool.hpp"
#include "support/program.hpp"
#include "support/program_folder.hpp"
#include "support/raw_connection.hpp"
#include "text.hpp"

namespace tapfold::test {
namespace {
namespace fs = std::filesystem;

class ProgramBackupsTest : public ProgramFolderTest {
protected:

    struct Running {
        std::unique_ptr<Program> program;
        std::string base;
        std::string url(const std::string& path) const { return base + path; }
    };
    Running start(ProgramSetup setup = {}) {
        Running r{std::make_unique<Program>(std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port",
                                                                     std::to_string(free_port())},
                                            std::vector<std::string>{}, std::move(setup))};
        const auto port = serving_port(*r.program);
        EXPECT_NE(port, 0) << r.program->errors();
        r.base = "http://127.0.0.1:" + std::to_string(port);
        return r;
    }
    // Reads the program's log until it holds the text (perhaps read already, before the start
    // line); false when the program ended first.
    static bool log_shows(Running& r, const std::string& text) {
        while (r.program->output().find(text) == std::string::npos)
            if (r.program->wait_for_line("").empty()) return false;
        return true;
    }
    static std::string sign_in(const Running& r) {
        auto res = http_json("POST", r.url("/auth/login"), R"({"userId":1,"pin":")" + std::string(TAPFOLD_TEST_OWNER_PIN) + "\"}");
        EXPECT_EQ(res.status, 200) << res.body;
        return cookie_from(res);
    }
    std::unique_ptr<db::Connection> live() const {
        auto c = db::open_keyed((data() / "bar.db").string(), key());
        if (!c) throw std::runtime_error(c.error().debug());
        return std::move(*c);
    }
};

TEST_F(ProgramBackupsTest, ARestoreBringsTheCopyBackAtTheNextStart) {
    TempDir drive;
    std::string old_cookie;
    std::string copy_name;
    std::string copy_made;
    {
        auto run = start();
        // However long this takes, no automatic backup joins the ones counted below.
        EXPECT_NE(run.program->output().find("automatic backups are off in this run"), std::string::npos);
        old_cookie = sign_in(run);
        add_order(*live(), 1, "2024-11-07");
        add_order(*live(), 2, "2024-11-08");
        // A first copy fails for want of a password, and the problem is recorded.
        auto res = http_json("PUT", run.url("/api/backups/cloud"), nlohmann::json{{"folder", drive.path().string()}}.dump(),
                             {old_cookie});
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(http_json("POST", run.url("/api/backups/cloud/copy"), "", {old_cookie}).status, 400);
        res = http_json("PUT", run.url("/api/backups/cloud"),
                        nlohmann::json{{"folder", drive.path().string()}, {"password", "secret-pass"}}.dump(), {old_cookie});
        ASSERT_EQ(res.status, 200) << res.body;
        res = http_json("POST", run.url("/api/backups/cloud/copy"), "", {old_cookie});
        ASSERT_EQ(res.status, 200) << res.body;
        copy_name = res.json()["files"][0]["name"];
        copy_made = res.json()["files"][0]["createdAt"];
        add_order(*live(), 3, "2024-11-09");  // after the copy: gone after the restore

        auto stage = [&](const std::string& name, const std::string& password) {
            return http_json("POST", run.url("/api/backups/restore"),
                             nlohmann::json{{"folder", drive.path().string()}, {"name", name}, {"password", password}}.dump(),
                             {old_cookie});
        };
        EXPECT_EQ(stage(copy_name, "wrong-pass").status, 400);
        EXPECT_EQ(stage("../" + copy_name, "secret-pass").status, 400);
        EXPECT_FALSE(fs::exists(data() / "bar.db.restore"));
        EXPECT_FALSE(fs::exists(data() / "bar.db.partial"));
        res = stage(copy_name, "secret-pass");
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.json()["orders"], 2);
        EXPECT_EQ(run.program->stop(SIGTERM), 0);
    }

    auto run = start();
    EXPECT_NE(run.program->output().find("restored the database from a backup"), std::string::npos) << run.program->output();
    EXPECT_EQ(http_get(run.url("/auth/me"), {old_cookie}).status, 401);  // nobody stays signed in
    const std::string cookie = sign_in(run);

    // The copy was made before its success was recorded; the Backups card shows it all the same.
    const auto status = http_get(run.url("/api/backups/cloud"), {cookie}).json();
    EXPECT_EQ(status["lastError"], "");
    const auto last_copy = clock::parse_rfc3339(status["lastCopy"].get<std::string>());
    const auto copy_time = clock::parse_rfc3339(copy_made);
    ASSERT_TRUE(last_copy && copy_time) << status.dump() << " " << copy_made;
    EXPECT_LT(std::chrono::abs(*last_copy - *copy_time), std::chrono::milliseconds(1)) << status.dump() << " " << copy_made;

    auto c = live();
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM orders"), 2);
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM orders WHERE order_no = 3"), 0);
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM audit_log WHERE area = 'settings' AND action = 'backup.restore.applied' "
                            "AND user_name = 'Tapfold' AND summary LIKE 'Database restored from a backup; the one before it "
                            "is kept as before-restore-%.db'"),
              1);

    // The database from before the restore is kept whole and listed first, beside the local
    // backups that each copy now made first; it is never a local backup itself.
    auto list = http_get(run.url("/api/backups"), {cookie}).json();
    ASSERT_EQ(list.size(), 3u) << list.dump();
    const std::string kept = list[0]["name"];
    const std::vector<fs::path> locals = {data() / "backups" / list[1]["name"].get<std::string>(),
                                          data() / "backups" / list[2]["name"].get<std::string>()};
    EXPECT_TRUE(kept.starts_with("before-restore-") && kept.ends_with(".db")) << kept;
    EXPECT_EQ(*server::list_local_backups(data() / "backups"), (std::vector<fs::path>{locals[1], locals[0]}));
    EXPECT_EQ(names_in(data() / "backups"),
              (std::vector<std::string>{locals[1].filename().string(), locals[0].filename().string(), kept}));
    auto before = open_backup(data() / "backups" / kept, key());
    EXPECT_EQ(*before->query_int("SELECT count(*) FROM orders"), 3);
    EXPECT_EQ(*before->query_int("SELECT count(*) FROM audit_log WHERE action = 'backup.restore'"), 1);
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

// The first daily upkeep comes at the time set after the start: an automatic backup, into a
// folder that has none, and the closed client references over three days old are forgotten.
TEST_F(ProgramBackupsTest, TheAutomaticBackupIsWrittenWhenItsCheckComes) {
    {
        auto before = start();
        ASSERT_TRUE(live()->execute("INSERT INTO closed_client_refs (ref, at) VALUES "
                                    "('last week', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-7 days')), "
                                    "('tonight', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"));
        EXPECT_EQ(before.program->stop(SIGTERM), 0);
    }
    auto run = start({.env = {{"TAPFOLD_FIRST_BACKUP_CHECK", "0"}}});
    ASSERT_TRUE(log_shows(run, "automatic backup written")) << run.program->output() << run.program->errors();
    EXPECT_EQ(*live()->query_int("SELECT count(*) FROM closed_client_refs WHERE ref = 'tonight'"), 1);
    EXPECT_EQ(*live()->query_int("SELECT count(*) FROM closed_client_refs"), 1);
    const auto listed = server::list_local_backups(data() / "backups");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(server::inspect_backup(data(), listed->front()), std::nullopt);
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

TEST_F(ProgramBackupsTest, AHardKillDuringABackupLeavesNoBrokenBackupListed) {
    {
        auto run = start();
        {
            // Enough rows that writing the backup takes a moment, written beside the running
            // program rather than between two starts of it: each start derives the key anew.
            auto c = live();
            ASSERT_TRUE(c->exec("CREATE TABLE filler (b BLOB); INSERT INTO filler SELECT randomblob(65536) FROM "
                                "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1024) SELECT i FROM n)"));
        }
        const std::string cookie = sign_in(run);
        ASSERT_EQ(http_json("POST", run.url("/api/backups"), "", {cookie}).status, 200);  // one good backup first
        auto pending = std::async(std::launch::async, [&] { return http_json("POST", run.url("/api/backups"), "", {cookie}); });
        const bool writing = eventually([&] {
            for (const auto& n : names_in(data() / "backups"))
                if (n.ends_with(".partial")) return true;
            return false;
        }, std::chrono::seconds(60));
        EXPECT_TRUE(writing);
        EXPECT_EQ(run.program->stop(SIGKILL), 128 + SIGKILL);
        pending.wait();
    }
    auto listed = server::list_local_backups(data() / "backups");
    ASSERT_TRUE(listed);
    EXPECT_GE(listed->size(), 1u);
    for (const auto& p : *listed) EXPECT_EQ(server::inspect_backup(data(), p), std::nullopt) << p;

    // The next backup clears what the cut-off one left.
    auto run = start();
    const std::string cookie = sign_in(run);
    ASSERT_EQ(http_json("POST", run.url("/api/backups"), "", {cookie}).status, 200);
    for (const auto& n : names_in(data() / "backups")) EXPECT_FALSE(n.ends_with(".partial")) << n;
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

// A power cut during a backup, a cloud-folder copy or a restore staging leaves their work files,
// with SQLite's journals beside them. The next start removes them all; the finished backups and
// copies beside them, and what others keep in the cloud folder, stay.
TEST_F(ProgramBackupsTest, TheNextStartRemovesWhatCutOffBackupsLeft) {
    TempDir drive;
    {
        auto run = start();
        const std::string cookie = sign_in(run);
        auto res = http_json("PUT", run.url("/api/backups/cloud"),
                             nlohmann::json{{"folder", drive.path().string()}, {"password", "secret-pass"}}.dump(), {cookie});
        ASSERT_EQ(res.status, 200) << res.body;
        ASSERT_EQ(http_json("POST", run.url("/api/backups/cloud/copy"), "", {cookie}).status, 200);
        EXPECT_EQ(run.program->stop(SIGTERM), 0);
    }
    const auto finished_backups = names_in(data() / "backups");
    const auto finished_copies = names_in(drive.path());
    ASSERT_EQ(finished_backups.size(), 1u);
    ASSERT_EQ(finished_copies.size(), 1u);
    const fs::path copy(finished_copies[0]);
    const std::string copy_work = copy.stem().string() + "_2.partial";
    const std::vector<fs::path> cut_off = {
        data() / "backups" / "backup-20261214T230000.partial",
        data() / "backups" / "backup-20261214T230000.partial-journal",
        data() / "backups" / "backup-20261215T230000.partial-journal",
        data() / "backups" / "backup-20261216T230000.partial-wal",
        data() / "bar.db.partial",
        data() / "bar.db.partial-journal",
        drive / copy_work,
        drive / (copy_work + "-journal"),
    };
    for (const auto& p : cut_off) put_file(p, std::chrono::system_clock::now(), std::string(4096, 'x'));
    put_file(drive / "minutes.partial", std::chrono::system_clock::now());  // not a copy of this venue's

    auto run = start();
    for (const auto& p : cut_off) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(names_in(data() / "backups"), finished_backups);
    auto kept = finished_copies;
    kept.push_back("minutes.partial");
    std::ranges::sort(kept);
    EXPECT_EQ(names_in(drive.path()), kept);
    for (const auto& name : finished_backups) EXPECT_EQ(server::inspect_backup(data(), data() / "backups" / name), std::nullopt);
    EXPECT_EQ(run.program->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tapfold::test
