// The agent itself with a fix key: its instruction handling hands signed fixes to the fix
// workflow, the handle's calls reach it, its runs are the agent's own threads, and the help
// log shows the workflow's entries.
#include <gtest/gtest.h>

#include "core.hpp"
#include "fixes/fix_support.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

using Json = nlohmann::json;

TEST(AgentFixDesk, SignedFixesGoThroughTheAgentsDesk) {
    TempDir dir;
    auto host = std::make_shared<RecordingHost>();
    auto outbox = std::make_shared<RecordingOutbox>();
    auto config = zelwyn::new_agent_config("tapfold", "0.5.0", dir.path());
    config.fix_key = fix_public_key();
    auto shared = zelwyn::start_agent_shared(config, host, outbox, {nullptr, false}).value();
    const auto install = shared->core.identity.install_id;
    auto agent = zelwyn::agent_handle(shared, std::thread());
    const auto now = shared->now();

    zelwyn::handle_instruction(shared, {{"ins-1", "fix.tidy_db", {{"fix", make_token("fix-tidy0001", "fix.tidy_db", now, Json::object(), install)}}, std::nullopt},
                                        {"ins-2", "fix.backup_now", {{"fix", make_token("fix-back0001", "fix.backup_now", now, Json::object(), install)}}, std::nullopt}});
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
}

}  // namespace
}  // namespace tapfold::test
