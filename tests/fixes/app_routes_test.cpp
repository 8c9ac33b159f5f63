// The application's routes on the real fix desk and updater, with the application's Host and
// its outbox table in the real database: the backup fix's real outcome, an answer given on
// the fix screen, the staff-login reset from the sign-in page, and an update install that
// ends the program.
#include <gtest/gtest.h>

#include <thread>

#include "backups/backup.hpp"

#include "fixes/file_server.hpp"
#include "fixes/module_agent.hpp"
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/sessions.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {
namespace {

using PlainJson = nlohmann::json;

// The test server with the module agent started on its state. Members are built in declaration
// order before the constructor's body runs, so both users are in the database by the time the
// agent starts. The agent is declared after the server and so lets go first when the struct is
// destroyed.
struct LinkedServer {
    explicit LinkedServer(bool with_updater = false) {
        std::optional<zelwyn::UpdaterSetup> update;
        // The updater keeps its files in the database's own temporary folder and takes 0.5.0 as
        // the running version, so an offer of 0.6.0 is newer.
        if (with_updater) update = test_updater_setup("0.5.0", server.db.dir.path(), launches);
        agent = start_module_agent(server.state, update);
    }
    std::string url(const std::string& path) const { return server.url(path); }
    // The queued items of a kind, as the relay would get them.
    std::vector<PlainJson> items(const std::string& kind) {
        // Peeking leaves the rows queued, so a test can poll this and then read the same items
        // again.
        auto rows = agent->outbox->peek(1000).value();
        std::vector<PlainJson> out;
        for (const auto& r : rows)
            if (r.kind == kind) out.push_back(PlainJson::parse(r.data));
        return out;
    }
    // The token's id is the instruction id with "fix-" in front: "ins-tidy0001" becomes
    // "fix-ins-tidy0001", which is the id the answer route needs in its path. The token is issued
    // at the real time, since the agent under test runs on the real clock and old tokens are
    // refused.
    void send_fix(const std::string& instruction_id, const std::string& kind, PlainJson params = PlainJson::object(), PlainJson extra = PlainJson::object()) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        extra["fix"] = make_token("fix-" + instruction_id, kind, now, std::move(params));
        agent->desk->take_fix_instruction({instruction_id, kind, extra, std::nullopt});
    }

    TestServer server;
    std::shared_ptr<Launches> launches = std::make_shared<Launches>();
    std::shared_ptr<ModuleAgent> agent;
    std::string admin = add_signed_in_user(server.db.pool, "Ama", "ADMIN");
    std::string manager = add_signed_in_user(server.db.pool, "Kofi", "MANAGER");
};

TEST(FixRoutes, ABackupFixRunsAtOnceAndTheAnswerOfAWaitingFixCarriesTheAdminsName) {
    LinkedServer s;
    s.send_fix("ins-backup01", "fix.backup_now");
    // The backup runs in the background, so its result has to be waited for.
    ASSERT_TRUE(eventually([&] { return !s.items("fix_result").empty(); }, std::chrono::seconds(30)));
    const auto result = s.items("fix_result")[0];
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_TRUE(result["summary"].get<std::string>().starts_with("Backup made and test restore passed \u00b7 ")) << result.dump();

    // This kind waits for a person instead of running. The ask is expected as soon as send_fix
    // returns, so nothing polls for it.
    s.send_fix("ins-tidy0001", "fix.tidy_db");
    auto fixes = http_get(s.url("/api/hub/fixes"), {s.admin}).json();
    ASSERT_EQ(fixes["asks"].size(), 1u);
    EXPECT_EQ(fixes["asks"][0]["name"], "Tidy the database");
    const auto answered = http_json("POST", s.url("/api/hub/fixes/fix-ins-tidy0001/answer"), R"({"answer":"no"})", {s.admin});
    EXPECT_EQ(answered.status, 204);
    // The name comes from the session that sent the answer, here Ama's.
    EXPECT_EQ(s.items("fix_answer").at(0)["by"], "Ama");
    EXPECT_TRUE(http_get(s.url("/api/hub/fixes"), {s.admin}).json()["asks"].empty());

    const auto log = http_get(s.url("/api/hub/help-log"), {s.admin}).json();
    ASSERT_GE(log.size(), 4u);
    // The newest entry comes first: the "no" just given is at index 0.
    EXPECT_EQ(log[0]["outcome"], "refused");
    // Every help entry also went to the audit log through the Host.
    EXPECT_GE(s.server.db.conn()->query_int("SELECT count(*) FROM audit_log WHERE area = 'zelwyn'").value(), 4);
}

TEST(FixRoutes, TheStaffLoginResetFromRequestToFinish) {
    LinkedServer s;
    // Nobody is signed in for any request of this test; the code and the signed fix are what allow
    // the reset.
    const auto asked = http_json("POST", s.url("/auth/recovery/request"), "", {});
    ASSERT_EQ(asked.status, 200) << asked.body;
    std::string code = asked.json()["request"]["code"];
    // The code is shown with dashes, but the token has to carry it without them.
    std::erase(code, '-');
    s.send_fix("ins-reset001", "fix.admin_recovery", {{"code", code}});
    const auto ready = http_get(s.url("/auth/recovery")).json();
    EXPECT_EQ(ready["request"]["state"], "ready");
    // Stays 0 when Ama isn't in the list, which stops the test before it sends a reset for nobody.
    std::int64_t admin_id = 0;
    for (const auto& a : ready["admins"])
        if (a["name"] == "Ama") admin_id = a["id"];
    ASSERT_NE(admin_id, 0) << ready.dump();

    const PlainJson body{{"userId", admin_id}, {"newPin", "4321"}};
    EXPECT_EQ(http_json("POST", s.url("/auth/recovery/reset"), body.dump(), {}).status, 204);
    // The very same body a second time: one signed fix is good for one reset.
    const auto again = http_json("POST", s.url("/auth/recovery/reset"), body.dump(), {});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["error"], "bad request: This reset has been used already");
    const auto results = s.items("fix_result");
    // Read after the refused second try, so the count also shows that the refusal queued no result
    // of its own.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (PlainJson{{"instruction_id", "ins-reset001"}, {"fix_id", "fix-ins-reset001"}, {"kind", "fix.admin_recovery"},
                                {"ok", true}, {"summary", "New password set at the PC, once"}}));
    EXPECT_EQ(s.items("recovery_request").size(), 1u);
}

// A server on the main PC whose updater has 0.6.0 downloaded and proven, ready to install.
struct ReadyInstall {
    // The file is served and the state set before the offer, because the offer starts the
    // download. The checks are EXPECT because ASSERT can't be used in a constructor, so a failure
    // here is recorded and the test body still runs.
    ReadyInstall() {
        files.put("/tapfold.exe", {file.body});
        s.server.state->main_pc = true;
        // Stands in for ending the program, which would end the test too. The lambda holds its own
        // share of the flag, so a late call still has something to write to.
        s.server.state->close_for_update = [closed = closed] { *closed = true; };
        EXPECT_TRUE(s.agent->updater->handle_update_offer("update.available", offer_data(file, "0.6.0", files.url("/tapfold.exe"))));
        // Ready, and its report queued: the report goes out just after the status turns.
        EXPECT_TRUE(eventually([&] {
            return s.agent->updater->update_status().stage == zelwyn::UpdateStatus::Stage::ready &&
                   s.items("update_result").size() == 2;
        }));
    }
    // A list that can't be read counts as 0.
    std::size_t backups() {
        auto list = server::list_local_backups(s.server.db.dir / "backups");
        return list ? list->size() : 0;
    }
    std::size_t launches() {
        std::lock_guard lock(s.launches->mutex);
        return s.launches->contents.size();
    }

    // The order matters: the work folder is needed to sign the file, and the file server is
    // declared before the linked server so that it outlives the updater downloading from it.
    FileServer files;
    TempDir work;
    Signed file = sign_with_minisign(work.path(), installer_bytes(20'000));
    LinkedServer s{true};
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

TEST(UpdateRoutes, TheInstallWritesItsMarkerStartsTheInstallerAndEndsTheProgram) {
    ReadyInstall ready;
    auto& s = ready.s;
    const auto& file = ready.file;
    const auto& closed = ready.closed;

    const auto installed = http_json("POST", s.url("/api/hub/update/install"), "", {s.manager});
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(installed.json()["version"], "0.6.0");
    // Read straight after the answer, so the marker has to be on disk before the route replies.
    EXPECT_EQ(PlainJson::parse(read_file(s.agent->updater->folder() / "installing.json")), (PlainJson{{"from", "0.5.0"}, {"to", "0.6.0"}}));
    {
        std::lock_guard lock(s.launches->mutex);
        // The installer has been started by the time of the reply too, from the exact bytes that
        // were signed.
        ASSERT_EQ(s.launches->contents.size(), 1u);
        EXPECT_EQ(s.launches->contents[0], file.body);
    }
    // Closing may come after the reply, so this one is polled.
    EXPECT_TRUE(eventually([&] { return closed->load(); }));
    // The last report is still the download's; the install has added none after it.
    EXPECT_EQ(s.items("update_result").back(), (PlainJson{{"stage", "downloaded"}, {"version", "0.6.0"}}));
}

// A double tap, or managers on two phones at once: one install goes ahead with one backup and
// one installer; the rest, and any request after it, hear that it is under way.
TEST(UpdateRoutes, OneInstallAtATime) {
    ReadyInstall ready;
    auto& s = ready.s;
    const auto backups_before = ready.backups();
    // Sized before the threads start, so each writes its own element without a lock.
    std::vector<ClientResponse> answers(4);
    {
        // The threads join at the end of this block, before the answers are read.
        std::vector<std::jthread> taps;
        for (std::size_t i = 0; i < answers.size(); ++i)
            taps.emplace_back([&, i] {
                // Taps 0 and 2 come from the manager, 1 and 3 from the admin.
                answers[i] = http_json("POST", s.url("/api/hub/update/install"), "", {i % 2 ? s.admin : s.manager});
            });
    }
    std::size_t accepted = 0;
    for (const auto& a : answers) {
        if (a.status == 200) {
            ++accepted;
            continue;
        }
        EXPECT_EQ(a.status, 409) << a.body;
        EXPECT_EQ(error_of(a), "an update is already being installed");
    }
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(ready.launches(), 1u);
    EXPECT_EQ(ready.backups(), backups_before + 1);
    EXPECT_EQ(http_json("POST", s.url("/api/hub/update/install"), "", {s.manager}).status, 409);
    EXPECT_EQ(ready.launches(), 1u);
}

}  // namespace
}  // namespace tapfold::test
