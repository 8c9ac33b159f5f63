// The agent's fix desk: the fix workflow and, with an update key, the updater, on the agent's own
// item queue, check-in, clock and threads. Every agent has one, keyed or not: the workflow
// refuses fixes without a fix key, and it keeps the help log either way.
#include <mutex>

#include "core.hpp"
#include "fix_desk.hpp"
#include "fix_workflow.hpp"
#include "updater.hpp"

namespace zelwyn {
namespace {

// A kind that matches none of the three names is queued as a fix result, so a new kind needs its
// own line here or its items go out as fix results.
ItemKind item_kind(std::string_view kind) {
    if (kind == "fix_answer") return ItemKind::fix_answer;
    if (kind == "recovery_request") return ItemKind::recovery_request;
    if (kind == "update_result") return ItemKind::update_result;
    return ItemKind::fix_result;
}

constexpr std::string_view kNoUpdates = "this app doesn't take updates through the hub";

// Forwards each call to one of two parts. Fixes, resets at the PC and the help log go to the
// workflow, which the first such call builds from the agent it is given; update offers, status and
// installs go to the updater, which exists from the constructor on or not at all. The two meet in
// rollback fixes, which the workflow hands to the updater through a seam.
class AgentFixDesk : public FixDesk {
public:
    // Without an updater in the config this returns early and updater_ stays null for the desk's
    // whole life; the methods that use it test for that.
    AgentFixDesk(const AgentConfig& config, std::shared_ptr<Host> host, std::shared_ptr<Outbox> outbox,
                  std::shared_ptr<AgentClock> clock) {
        if (!config.updater) return;
        UpdaterSetup setup;
        setup.key = config.updater->public_key;
        setup.product = config.product;
        setup.running = config.version;
        setup.data_dir = config.data_dir;
        setup.host = std::move(host);
        setup.outbox = std::move(outbox);
        setup.now = [clock] { return clock->unix_now(); };
        updater_ = Updater::start(std::move(setup));
    }

    // The instruction counts as handled once the workflow call returns, with no failure passed
    // back from here. The kind goes unused, since the workflow gets the whole instruction.
    FixIntake take_fix(AgentShared& agent, const Instruction& instruction, FixKind) override {
        workflow(agent).take_fix_instruction(instruction);
        return {InstructionOutcome::handled(), true};
    }
    // No value means that this agent has no updater. A failed outcome is different: there the
    // updater looked at the offer and refused it with a reason.
    std::optional<InstructionOutcome> take_update_offer(AgentShared&, const Instruction& instruction) override {
        if (!updater_) return std::nullopt;
        auto taken = updater_->handle_update_offer(instruction.kind, instruction.data);
        if (!taken) return InstructionOutcome::failed(taken.error());
        return InstructionOutcome::handled();
    }
    std::optional<std::int64_t> next_deadline(AgentShared& agent) override { return workflow(agent).next_fix_deadline(); }
    void tick(AgentShared& agent) override { workflow(agent).tick_fixes(); }
    // A rollback needs both the fix key and an updater, since the updater does the work; every
    // other fix kind needs only the key.
    bool takes_fix(FixKind kind) override { return fix_key_ && (kind != FixKind::update_rollback || updater_); }
    bool has_updater() override { return updater_ != nullptr; }
    UpdateStatus update_status() override { return updater_ ? updater_->update_status() : UpdateStatus{}; }
    void wake_updater() override {
        if (updater_) updater_->wake();
    }
    void stop() override {
        if (updater_) updater_->stop();
    }

    std::vector<FixView> list_waiting_fixes(AgentShared& agent) override { return workflow(agent).list_waiting_fixes(); }
    Outcome<void> answer_fix(AgentShared& agent, std::string_view fix_id, std::string_view answer, std::string_view by) override {
        // The answer is parsed before the workflow is touched, so a wrong word changes nothing and
        // doesn't build the workflow either.
        const auto choice = fix_answer_choice(answer);
        if (!choice) return std::unexpected(std::string("the answer is allow, later or no"));
        return workflow(agent).answer_fix(fix_id, *choice, by);
    }
    std::optional<RecoveryView> reset_request_view(AgentShared& agent) override { return workflow(agent).reset_request_view(); }
    Outcome<RecoveryView> request_reset(AgentShared& agent) override { return workflow(agent).request_reset(); }
    Outcome<ResetToken> begin_reset_at_pc(AgentShared& agent, std::string_view by) override {
        auto grant = workflow(agent).begin_reset_at_pc(by);
        if (!grant) return std::unexpected(grant.error());
        return ResetToken{grant->fix_id};
    }
    void finish_reset_at_pc(AgentShared& agent, const ResetToken& token, bool ok) override {
        workflow(agent).finish_reset_at_pc(token.fix_id, ok);
    }
    void decline_reset_at_pc(AgentShared& agent, std::string_view by) override { workflow(agent).decline_reset_at_pc(by); }
    Outcome<WaitingUpdate> take_waiting_update(AgentShared&) override {
        if (!updater_) return std::unexpected(std::string(kNoUpdates));
        auto ready = updater_->take_ready_update();
        if (!ready) return std::unexpected(ready.error());
        // Only the version and the rollback flag leave the updater; install_waiting_update later
        // names the update by that version alone.
        return WaitingUpdate{ready->version, ready->rollback};
    }
    Outcome<void> install_waiting_update(AgentShared&, const WaitingUpdate& update) override {
        if (!updater_) return std::unexpected(std::string(kNoUpdates));
        return updater_->install_waiting_version(update.version);
    }

    void log_help_entry(AgentShared& agent, const HelpEntry& entry) override { workflow(agent).log_help_entry(entry); }
    std::vector<HelpEntry> help_log(AgentShared& agent) override { return workflow(agent).help_log(); }

    void set_fix_key(std::optional<std::string> key) { fix_key_ = std::move(key); }

private:
    // Made at the first call, once the agent's identity is loaded; no caller holds the agent's lock.
    FixWorkflow& workflow(AgentShared& agent) {
        // Concurrent first calls wait here until one of them has built the workflow. If building
        // throws, the flag stays open and the next call tries again. The agent of the first call
        // is captured for good, so a desk serves one agent.
        std::call_once(made_, [&] {
            auto seams = default_fix_seams();
            seams.data_dir = agent.config.data_dir;
            // Copied once: a key set after this point would change takes_fix but not the workflow.
            seams.fix_key = fix_key_;
            {
                std::lock_guard lock(agent.mutex);
                seams.install_id = agent.core.identity.install_id;
            }
            seams.host = agent.host;
            AgentShared* a = &agent;  // the desk lives inside the agent; fix runs are joined at its stop
            seams.queue_item = [a](std::string_view kind, const nlohmann::json& data) { queue_item(*a, item_kind(kind), data); };
            seams.check_in_now = [a] { (void)check_in_now(*a); };
            seams.wake = [a] { a->wake.notify_all(); };
            seams.now = [a] { return a->now(); };
            seams.mono_now = [a] { return a->mono(); };
            seams.spawn = [a](const std::string& name, std::function<void()> body) -> Outcome<void> {
                return a->runs.start(name, std::move(body));
            };
            if (updater_) {
                // A weak reference, so the workflow doesn't keep the updater alive; lock() then
                // holds it for the length of one call.
                std::weak_ptr<Updater> u = updater_;
                seams.rollback_offer = [u](const nlohmann::json& data) -> Outcome<OfferOutcome> {
                    auto updater = u.lock();
                    if (!updater) return std::unexpected(std::string("the updater has stopped"));
                    return updater->handle_update_offer("update.rollback", data);
                };
            }
            workflow_ = FixWorkflow::open(std::move(seams));
        });
        return *workflow_;
    }

    std::optional<std::string> fix_key_;
    std::shared_ptr<Updater> updater_;
    std::once_flag made_;
    // Null until the first workflow() call. Declared after updater_, so it is released first.
    std::shared_ptr<FixWorkflow> workflow_;
};

}  // namespace

// The key is set before the desk is handed out, so no caller can build the workflow ahead of it.
std::shared_ptr<FixDesk> make_fix_desk(const AgentConfig& config, std::shared_ptr<Host> host, std::shared_ptr<Outbox> outbox,
                                       std::shared_ptr<AgentClock> clock) {
    auto desk = std::make_shared<AgentFixDesk>(config, std::move(host), std::move(outbox), std::move(clock));
    desk->set_fix_key(config.fix_key);
    return desk;
}

}  // namespace zelwyn
