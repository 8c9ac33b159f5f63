#pragma once
// The agent's handle over the real fix desk and updater, on the application's own Host and
// Outbox: what the application's routes call, without the relay's check-in cycle.
#include <atomic>
#include <memory>

#include "agent.hpp"
#include "fix_workflow.hpp"
#include "fixes/fix_support.hpp"
#include "server/state.hpp"
#include "updater.hpp"

namespace tapfold::test {

class ModuleAgent : public zelwyn::Agent {
public:
    std::shared_ptr<zelwyn::Host> host;
    std::shared_ptr<zelwyn::Outbox> outbox;
    std::shared_ptr<zelwyn::FixWorkflow> desk;
    std::shared_ptr<zelwyn::Updater> updater;
    std::atomic<int> check_ins{0};

    ~ModuleAgent() override;
    zelwyn::AgentStatus agent_status() override;
    zelwyn::Outcome<void> check_in_now() override;
    void reconnect_agent() override {}
    void wake_for_settings() override;
    zelwyn::Outcome<void> ask_for_help(std::string_view, const std::optional<std::string>&) override;
    std::vector<zelwyn::FixView> list_waiting_fixes() override { return desk->list_waiting_fixes(); }
    zelwyn::Outcome<void> answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) override;
    std::optional<std::vector<zelwyn::HelpEntry>> help_log() override { return desk->help_log(); }
    bool takes_fix(zelwyn::FixKind kind) override;
    std::optional<zelwyn::RecoveryView> reset_request_view() override { return desk->reset_request_view(); }
    zelwyn::Outcome<zelwyn::RecoveryView> request_reset() override { return desk->request_reset(); }
    zelwyn::Outcome<zelwyn::ResetToken> begin_reset_at_pc(std::string_view by) override;
    void finish_reset_at_pc(const zelwyn::ResetToken& token, bool saved) override { desk->finish_reset_at_pc(token.fix_id, saved); }
    void decline_reset_at_pc(std::string_view by) override { desk->decline_reset_at_pc(by); }
    zelwyn::Outcome<zelwyn::WaitingUpdate> take_waiting_update() override;
    zelwyn::Outcome<void> install_waiting_update(const zelwyn::WaitingUpdate& update) override;
};

// Starts the support link of the state on a ModuleAgent with the test fix key and, when
// `update` is given, an updater.
std::shared_ptr<ModuleAgent> start_module_agent(const std::shared_ptr<server::ServerState>& state,
                                                std::optional<zelwyn::UpdaterSetup> update);

}  // namespace tapfold::test
