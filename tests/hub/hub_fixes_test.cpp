// The fixes the application runs for the support agent, the waiting fixes and their answers,
// the help log and the update install, on a real server with the fake agent.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "backups/backup.hpp"
#include "clock.hpp"
#include "fake_agent.hpp"
#include "support/http_client.hpp"

using namespace tapfold;
using test::http_get;
using test::http_json;
using Json = nlohmann::ordered_json;

namespace {

using namespace std::chrono_literals;

zelwyn::FixOutcome run(test::HubServer& hub, zelwyn::FixKind kind, std::optional<std::int64_t> keep = {}) {
    return hub.agent->host->run_fix({kind, keep});
}

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A start of the program: the version notes, with an agent that doesn't start this time.
void restart_notes(test::HubServer& hub) {
    server::start_hub_agent(hub.server.state, [](auto, auto, auto) -> zelwyn::Outcome<std::shared_ptr<zelwyn::Agent>> {
        return std::unexpected<std::string>("not in this test");
    });
}

TEST(HubFixes, TidyTurnsAwayApiRequestsMeanwhileAndKeepsTheUpdateRollback) {
    test::HubServer hub;
    // This run came after an update from 0.4.9 that left the schema alone.
    ASSERT_TRUE(server::put_hub_setting(*hub.server.db.conn(), "running_version", "0.4.9"));
    restart_notes(hub);
    ASSERT_EQ(hub.setting("update_changed_db"), "0");
    ASSERT_EQ(hub.agent->host->rollback_target(), "0.4.9");

    std::optional<zelwyn::FixOutcome> outcome;
    std::thread fix([&] { outcome = run(hub, zelwyn::FixKind::tidy_db); });
    ASSERT_TRUE(wait_until([&] { return hub.server.state->upkeep->tidying.load(); }));
    // The flag is set once, so a 503 after the 200 shows both came while it was up.
    EXPECT_EQ(http_get(hub.url("/")).status, 200);
    auto api = http_get(hub.url("/api/hub/status"), {hub.admin});
    EXPECT_EQ(api.status, 503);
    EXPECT_EQ(api.header("retry-after"), "5");
    fix.join();

    EXPECT_FALSE(hub.server.state->upkeep->tidying.load());
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(outcome->summary, m, std::regex("Tidied: \\d+ MB \u2192 \\d+ MB \u00b7 (\\d+) s")))
        << outcome->summary;
    EXPECT_GE(std::stoi(m[1]), 2);
    const auto today = clock::local_now();
    EXPECT_EQ(hub.setting("last_tidy_at"), fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day));
    EXPECT_EQ(server::list_local_backups(hub.server.db.dir / "backups").value().size(), 1u);
    EXPECT_EQ(http_get(hub.url("/api/hub/status"), {hub.admin}).status, 200);

    // The tidy's statistics are no change of schema: the next start still offers the rollback.
    ASSERT_EQ(hub.count("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), 1);
    restart_notes(hub);
    EXPECT_EQ(hub.setting("update_changed_db"), "0");
    EXPECT_EQ(hub.setting("version_before_update"), "0.4.9");
    EXPECT_EQ(hub.agent->host->rollback_target(), "0.4.9");
}

TEST(HubFixes, RestartAnswersOnceTheServerHasBoundAgain) {
    test::HubServer hub;
    const auto runs = hub.server.state->upkeep->runs_started.load();
    const auto outcome = run(hub, zelwyn::FixKind::restart_server);
    EXPECT_TRUE(outcome.ok);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(outcome.summary, m, std::regex("Server restarted \u00b7 answering again after (\\d+) s")))
        << outcome.summary;
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_GT(hub.server.state->upkeep->runs_started.load(), runs);
    EXPECT_EQ(http_get(hub.url("/api/hub/status"), {hub.admin}).status, 200);
}

TEST(HubFixes, BackupPruneAndKindsTheApplicationDoesNotRun) {
    test::HubServer hub;
    const std::regex free_text(".* \u00b7 (\\d+ MB|\\d+\\.\\d GB|\\? GB) free");

    auto backup = run(hub, zelwyn::FixKind::backup_now);
    EXPECT_TRUE(backup.ok);
    EXPECT_TRUE(backup.summary.starts_with("Backup made and test restore passed \u00b7 ")) << backup.summary;
    EXPECT_TRUE(std::regex_match(backup.summary, free_text)) << backup.summary;

    const auto dir = hub.server.db.dir.path();
    std::filesystem::remove_all(dir / "backups");
    auto unreadable = run(hub, zelwyn::FixKind::prune_backups);
    EXPECT_EQ(unreadable.summary, "The backups folder can't be read");
    EXPECT_FALSE(unreadable.ok);

    test::make_backups(hub.server.db.pool, dir, 10);
    for (std::optional<std::int64_t> keep : {std::optional<std::int64_t>(3), std::optional<std::int64_t>()}) {
        auto pruned = run(hub, zelwyn::FixKind::prune_backups, keep);
        EXPECT_TRUE(pruned.ok);
        EXPECT_TRUE(pruned.summary.starts_with(keep ? "3 copies deleted \u00b7 7 kept" : "0 copies deleted \u00b7 7 kept"))
            << pruned.summary;
        EXPECT_TRUE(std::regex_match(pruned.summary, free_text)) << pruned.summary;
    }

    for (auto kind : {zelwyn::FixKind::admin_recovery, zelwyn::FixKind::update_rollback}) {
        auto other = run(hub, kind);
        EXPECT_EQ(other.summary, "Tapfold can't do that fix");
        EXPECT_FALSE(other.ok);
    }
}

class FixAnswers : public ::testing::Test {
protected:
    static zelwyn::FixView view(std::string id, bool due, bool reset) {
        return {id, "fix.tidy_db", "Tidy the database", "Makes it faster", nullptr, 1700000000, 1700000100, 1700086400,
                reset, due};
    }
    test::ClientResponse answer(const std::string& id, const Json& body) {
        return http_json("POST", hub.url("/api/hub/fixes/" + id + "/answer"), body.dump(), {hub.admin});
    }
    test::HubServer hub;
};

TEST_F(FixAnswers, OnlyDueFixesAreAskedAndAnswersCarryTheAdminsName) {
    hub.agent->fixes = {view("f1", true, false), view("f2", false, false), view("reset", true, true)};
    EXPECT_EQ(http_get(hub.url("/api/hub/fixes"), {hub.admin}).body,
              R"({"asks":[{"fixId":"f1","kind":"fix.tidy_db","name":"Tidy the database","about":"Makes it faster",)"
              R"("receivedAt":1700000000,"expiresAt":1700086400}],"devicesNow":0})");
    EXPECT_EQ(http_get(hub.url("/api/hub/fixes"), {hub.manager}).status, 403);

    for (const std::string bad : {"Allow", " allow", "yes"}) {
        auto r = answer("f1", {{"answer", bad}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), "bad request: the answer is allow, later or no");
    }
    EXPECT_EQ(answer("f1", {{"answer", "allow"}}).status, 204);
    auto unknown = answer("nope", {{"answer", "no"}});
    EXPECT_EQ(error_of(unknown), "bad request: that fix isn't waiting for an answer");
    ASSERT_EQ(hub.agent->answers.size(), 1u);
    EXPECT_EQ(hub.agent->answers[0].by, "Ama");
    EXPECT_EQ(hub.agent->answers[0].answer, "allow");
}

TEST_F(FixAnswers, TheHelpLogIsNewestFirstAndStableWithoutEmptyOptionalKeys) {
    hub.agent->log = {{100, "fix.run", "first", std::nullopt, "done", std::nullopt, ""},
                      {200, "fix.answer", "second", "f1", "allowed", "Ama", "at the PC"},
                      {100, "fix.run", "third", std::nullopt, "failed", std::nullopt, "disk full"}};
    auto log = http_get(hub.url("/api/hub/help-log"), {hub.admin}).json();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].dump(),
              R"({"at":200,"kind":"fix.answer","what":"second","fix_id":"f1","outcome":"allowed","by":"Ama","detail":"at the PC"})");
    EXPECT_EQ(log[1].dump(), R"({"at":100,"kind":"fix.run","what":"first","outcome":"done","detail":""})");
    EXPECT_EQ(log[2]["what"], "third");
}

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        hub.server.state->main_pc = true;
        hub.server.state->close_for_update = [closed = closed] { *closed = true; };
    }
    test::ClientResponse install(const std::string& who) {
        return http_json("POST", hub.url("/api/hub/update/install"), "", {who});
    }
    std::int64_t user(const std::string& name) {
        return hub.server.db.conn()->query_int("SELECT id FROM users WHERE name = ?1", name).value();
    }
    std::int64_t backups() {
        auto list = server::list_local_backups(hub.server.db.dir / "backups");
        return list ? static_cast<std::int64_t>(list->size()) : 0;
    }
    test::HubServer hub;
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(UpdateInstall, RefusalsComeWithTheirTextsAndBeforeAnyBackup) {
    hub.server.state->main_pc = false;
    EXPECT_EQ(error_of(install(hub.manager)), "bad request: updates are installed only by the installed Tapfold on the main PC");
    hub.server.state->main_pc = true;

    auto conn = hub.server.db.conn();
    const auto ama = user("Ama");
    auto bill = [&](const std::string& label) {
        ASSERT_TRUE(conn->execute("INSERT INTO orders (order_no, kind, label, status, business_day, opened_by, opened_at) "
                                  "VALUES ((SELECT ifnull(max(order_no), 0) + 1 FROM orders), 'TABLE', ?1, 'OPEN', "
                                  "'2026-12-13', ?2, '2026-12-13T20:00:00.000Z')",
                                  label, ama));
    };
    bill("Table 4");
    ASSERT_TRUE(conn->execute("INSERT INTO shifts (user_id, business_day, opened_by) VALUES (?1, '2026-12-13', ?1)", ama));
    EXPECT_EQ(error_of(install(hub.manager)),
              "bad request: settle or cancel the open bills first: #1 Table 4; cash up every drawer first: Ama");
    bill("");
    ASSERT_TRUE(conn->exec("UPDATE shifts SET status = 'CLOSED'"));
    EXPECT_EQ(error_of(install(hub.manager)), "bad request: settle or cancel the open bills first: #1 Table 4, #2");
    ASSERT_TRUE(conn->exec("UPDATE orders SET status = 'CANCELLED'"));

    auto none = install(hub.manager);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(error_of(none), "bad request: there is no update waiting");
    EXPECT_EQ(backups(), 0);

    hub.agent->update = zelwyn::WaitingUpdate{"0.5.1", false};
    hub.agent->install_refusal = "the update file doesn't verify";
    EXPECT_EQ(error_of(install(hub.manager)), "bad request: the update file doesn't verify");
    EXPECT_EQ(backups(), 1);  // the backup stays
    EXPECT_FALSE(*closed);
}

TEST_F(UpdateInstall, AnInstallBacksUpAuditsAndClosesTheProgramAfterTheAnswer) {
    hub.agent->update = zelwyn::WaitingUpdate{"0.4.9", true};
    auto r = install(hub.manager);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string backup = r.json()["backup"];
    EXPECT_EQ(r.json()["version"], "0.4.9");
    EXPECT_TRUE(backup.starts_with("backup-") && backup.ends_with(".db")) << backup;
    EXPECT_EQ(hub.agent->installed.size(), 1u);
    EXPECT_EQ(hub.server.db.conn()
                  ->query_int("SELECT count(*) FROM audit_log WHERE action = 'update.install' AND user_name = 'Kofi' "
                              "AND summary = ?1",
                              "Going back to 0.4.9 (backup " + backup + ")")
                  .value(),
              1);
    EXPECT_TRUE(wait_until([&] { return closed->load(); }));
}

}  // namespace
