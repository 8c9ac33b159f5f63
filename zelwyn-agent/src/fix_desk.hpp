#pragma once
// Where signed fixes, the staff-login reset, updates and the help log meet the agent. The agent
// hands every fix instruction and update offer to its desk, asks it for the fix timer, writes
// its help entries through it, and passes the application's fix, reset and update calls
// through. Without a fix key the desk refuses fixes, and without an updater it refuses updates,
// but it keeps the help log and the fix state file all the same.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"

namespace zelwyn {

struct AgentConfig;
struct AgentShared;
struct UpdateStatus;
struct WaitingUpdate;
struct RecoveryView;
struct ResetToken;

struct FixIntake {
    InstructionOutcome outcome;
    bool record_done = true;  // whether the instruction's id joins the done list
};

class FixDesk {
public:
    virtual ~FixDesk() = default;
    // An instruction whose kind names a fix; the desk reports its own refusals.
    virtual FixIntake take_fix(AgentShared& agent, const Instruction& instruction, FixKind kind) = 0;
    // "update.available": none when there is no updater (the Host is asked instead).
    virtual std::optional<InstructionOutcome> take_update_offer(AgentShared&, const Instruction&) {
        return std::nullopt;
    }
    // The earliest Unix second the fix timer needs, and its work (on the check-in thread).
    virtual std::optional<std::int64_t> next_deadline(AgentShared&) { return std::nullopt; }
    virtual void tick(AgentShared&) {}
    // Whether fixes of the kind are taken at all (a fix key, an updater for rollbacks).
    virtual bool takes_fix(FixKind) { return false; }
    virtual bool has_updater() { return false; }
    virtual UpdateStatus update_status();
    virtual void wake_updater() {}
    virtual void stop() {}

    virtual std::vector<FixView> list_waiting_fixes(AgentShared&) { return {}; }
    virtual Outcome<void> answer_fix(AgentShared&, std::string_view fix_id, std::string_view answer,
                                     std::string_view by) = 0;
    virtual std::optional<RecoveryView> reset_request_view(AgentShared&) = 0;
    virtual Outcome<RecoveryView> request_reset(AgentShared&) = 0;
    virtual Outcome<ResetToken> begin_reset_at_pc(AgentShared&, std::string_view by) = 0;
    virtual void finish_reset_at_pc(AgentShared&, const ResetToken&, bool) {}
    virtual void decline_reset_at_pc(AgentShared&, std::string_view) {}
    virtual Outcome<WaitingUpdate> take_waiting_update(AgentShared&) = 0;
    virtual Outcome<void> install_waiting_update(AgentShared&, const WaitingUpdate&) = 0;

    // The help log, kept in the fix state file: an entry is saved, then the Host is told.
    virtual void log_help_entry(AgentShared&, const HelpEntry& entry) = 0;
    // Newest first.
    virtual std::vector<HelpEntry> help_log(AgentShared&) = 0;
};

class AgentClock;
// The desk for an agent of this configuration: the fix workflow, and the updater when the
// configuration has an update key (signed_fix_desk).
std::shared_ptr<FixDesk> make_fix_desk(const AgentConfig& config, std::shared_ptr<Host> host, std::shared_ptr<Outbox> outbox,
                                       std::shared_ptr<AgentClock> clock);

// The catalogue title of a fix kind.
std::string_view fix_title(FixKind kind);

}  // namespace zelwyn
