// The agent itself: its instruction handling hands signed fixes to the fix workflow, the
// handle's calls reach it, its runs are the agent's own threads, and the help log shows the
// workflow's entries, kept across a restart, with or without the build's keys.
#include <gtest/gtest.h>

#include "core.hpp"
#include "fixes/fix_support.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

using PlainJson = nlohmann::json;

// An agent with the test fix key on a folder of its own, without its check-in thread.
struct DeskAgent {
    DeskAgent() {
        config.fix_key = fix_public_key();
        shared = zelwyn::start_agent_shared(config, host, outbox, {nullptr, false}).value();
        agent = zelwyn::agent_handle(shared, std::thread());
    }
    // An instruction carrying a fix for this install, issued now.
    zelwyn::Instruction fix(const std::string& instruction_id, const std::string& kind, const std::string& fix_id) const {
        return {instruction_id, kind, {{"fix", make_token(fix_id, kind, shared->now(), PlainJson::object(), shared->core.identity.install_id)}},
                std::nullopt};
    }
    TempDir dir;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    zelwyn::AgentConfig config = zelwyn::new_agent_config("tapfold", "0.5.0", dir.path());
    std::shared_ptr<zelwyn::AgentShared> shared;
    std::shared_ptr<zelwyn::Agent> agent;
};

TEST(AgentFixDesk, SignedFixesGoThroughTheAgentsDesk) {
    DeskAgent d;
    auto& [dir, host, outbox, config, shared, agent] = d;
    zelwyn::handle_instruction(shared, {d.fix("ins-1", "fix.tidy_db", "fix-tidy0001"), d.fix("ins-2", "fix.backup_now", "fix-back0001")});
    EXPECT_TRUE(agent->takes_fix(zelwyn::FixKind::tidy_db));
    EXPECT_FALSE(agent->takes_fix(zelwyn::FixKind::update_rollback));  // no updater
    ASSERT_EQ(agent->list_waiting_fixes().size(), 1u);
    ASSERT_TRUE(agent->answer_fix("fix-tidy0001", "allow", "Ama"));
    ASSERT_TRUE(eventually([&] { return outbox->of("fix_result").size() == 2; }));
    for (const auto& r : outbox->of("fix_result")) EXPECT_EQ(r.data["ok"], true) << r.data.dump();
    EXPECT_EQ(outbox->of("fix_answer").at(0).data["by"], "Ama");
    ASSERT_TRUE(eventually([&] { return agent->help_log()->size() == 5; }));
    const auto log = *agent->help_log();
    EXPECT_EQ(log.back().outcome, "waiting");  // newest first: the tidy fix came first
    EXPECT_TRUE(std::ranges::any_of(log, [](const auto& e) { return e.detail == "Runs without asking"; }));
    EXPECT_EQ(agent->request_reset()->state, "waiting");
    agent.reset();  // stops the agent and joins its fix runs
    EXPECT_EQ(zelwyn::load_fix_state(dir.path()).log.size(), 6u);

    auto again = zelwyn::agent_handle(zelwyn::start_agent_shared(config, host, outbox, {nullptr, false}).value(), std::thread());
    const auto kept = *again->help_log();
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept.front().kind, "fix.admin_recovery");  // the reset request came last
    EXPECT_EQ(again->list_waiting_fixes().size(), 0u);
}

// A release build has neither key: fixes, the reset and updates are refused in the agent's own
// words, and its help entries still go to the fix state file and outlive a restart.
TEST(AgentFixDesk, AnAgentWithoutKeysRefusesAndKeepsItsHelpLog) {
    TempDir dir;
    auto host = std::make_shared<RecordingHost>();
    auto outbox = std::make_shared<RecordingOutbox>();
    const auto config = zelwyn::new_agent_config("tapfold", "0.5.0", dir.path());
    {
        auto shared = zelwyn::start_agent_shared(config, host, outbox, {nullptr, false}).value();
        auto agent = zelwyn::agent_handle(shared, std::thread());
        zelwyn::handle_instruction(shared, {{"ins-1", "fix.tidy_db", {{"fix", "anything"}}, std::nullopt}});
        const auto refused = outbox->of("fix_result").at(0).data;
        EXPECT_EQ(refused["refused"], "not_supported");
        EXPECT_EQ(refused["summary"], "This app can't take fixes from Zelwyn");
        EXPECT_FALSE(agent->takes_fix(zelwyn::FixKind::admin_recovery));
        EXPECT_EQ(agent->request_reset().error(), "This app can't take a staff login reset from Zelwyn");
        EXPECT_EQ(agent->begin_reset_at_pc("Ama").error(), "No staff login reset was asked for");
        EXPECT_EQ(agent->take_waiting_update().error(), "this app doesn't take updates through the hub");
        EXPECT_EQ(agent->install_waiting_update({"0.6.0", false}).error(), "this app doesn't take updates through the hub");
        EXPECT_EQ(host->logged(), 1u);  // the Host, which writes the audit row, was told
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "hub-fixes.json"));
    auto again = zelwyn::agent_handle(zelwyn::start_agent_shared(config, host, outbox, {nullptr, false}).value(), std::thread());
    const auto log = *again->help_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "fix.tidy_db");
    EXPECT_EQ(log[0].what, "Tidy the database");
    EXPECT_EQ(log[0].outcome, "not_supported");
}

// The owner's answers outlast any number of other entries: after two fixes were answered, the
// relay asks for the logs 3,000 times in one reply, and again at each check-in for those left.
TEST(AgentFixDesk, TheOwnersAnswersOutlastAFloodOfLogRequests) {
    DeskAgent d;
    auto& [dir, host, outbox, config, shared, agent] = d;
    zelwyn::handle_instruction(shared, {d.fix("ins-1", "fix.tidy_db", "fix-tidy0001"), d.fix("ins-2", "fix.restart_server", "fix-rest0001")});
    ASSERT_TRUE(agent->answer_fix("fix-tidy0001", "allow", "Ama"));
    ASSERT_TRUE(agent->answer_fix("fix-rest0001", "no", "Ama"));
    ASSERT_TRUE(eventually([&] { return outbox->of("fix_result").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return agent->help_log()->size() == 5; }));
    const auto answered = *agent->help_log();

    std::vector<zelwyn::Instruction> asked;
    for (int i = 0; i < 3000; ++i) asked.push_back({"logs-" + std::to_string(i), "logs.send", nullptr, std::nullopt});
    for (int reply = 0; reply < 4; ++reply) {
        {
            std::lock_guard lock(shared->mutex);
            shared->core.identity.pending_done.clear();  // as the relay's acceptance of a check-in does
        }
        zelwyn::handle_instruction(shared, asked);
        std::lock_guard lock(shared->mutex);
        const auto& done = shared->core.identity.pending_done;
        ASSERT_EQ(done.size(), zelwyn::kMostInstructionsPerReply);
        std::erase_if(asked, [&](const auto& i) { return std::ranges::find(done, i.id) != done.end(); });
    }
    EXPECT_EQ(asked.size(), 2600u);
    EXPECT_EQ(outbox->of("fix_result").size(), 401u);
    const auto log = *agent->help_log();
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front().what, "Logs sent");
    // The five entries of the two fixes, unchanged, after the newest 295 of the rest.
    const std::vector<zelwyn::HelpEntry> kept(log.end() - 5, log.end());
    ASSERT_EQ(kept.size(), answered.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].fix_id, answered[i].fix_id) << i;
        EXPECT_EQ(kept[i].outcome, answered[i].outcome) << i;
        EXPECT_EQ(kept[i].by, answered[i].by) << i;
    }
    EXPECT_EQ(zelwyn::load_fix_state(dir.path()).log.size(), 300u);
}

}  // namespace
}  // namespace tapfold::test
