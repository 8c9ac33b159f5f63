#include "fix_desk.hpp"

#include "core.hpp"

namespace zelwyn {
namespace {

constexpr std::string_view kNoFixes = "This app can't take fixes from Zelwyn";
constexpr std::string_view kNoReset = "This app can't take a staff login reset from Zelwyn";

}  // namespace

UpdateStatus FixDesk::update_status() { return {}; }


std::string_view fix_title(FixKind kind) {
    switch (kind) {
        case FixKind::backup_now: return "Back up now";
        case FixKind::prune_backups: return "Delete old backups";
        case FixKind::tidy_db: return "Tidy the database";
        case FixKind::restart_server: return "Restart the app's server";
        case FixKind::admin_recovery: return "One-time reset code for a staff login";
        case FixKind::update_rollback: return "Roll back";
    }
    return "";
}

void refuse_fix(AgentShared& agent, const Instruction& instruction, const std::optional<std::string>& fix_id,
                std::string_view code, std::string_view summary) {
    queue_item(agent, ItemKind::fix_result,
               {{"instruction_id", instruction.id},
                {"fix_id", fix_id ? nlohmann::json(*fix_id) : nlohmann::json(nullptr)},
                {"kind", instruction.kind},
                {"ok", false},
                {"refused", code},
                {"summary", summary}});
    HelpEntry entry;
    entry.at = agent.now();
    entry.kind = instruction.kind;
    if (const auto kind = fix_kind_from_text(instruction.kind)) entry.what = std::string(fix_title(*kind));
    entry.fix_id = fix_id;
    entry.outcome = code == "not_supported" ? "not_supported" : "rejected";
    entry.detail = std::string(summary);
    log_help_entry(agent, std::move(entry));
    (void)check_in_now(agent);
}

FixIntake NoFixDesk::take_fix(AgentShared& agent, const Instruction& instruction, FixKind) {
    refuse_fix(agent, instruction, std::nullopt, "not_supported", kNoFixes);
    return {InstructionOutcome::failed(std::string(kNoFixes)), true};
}

Outcome<void> NoFixDesk::answer_fix(AgentShared&, std::string_view, std::string_view, std::string_view) {
    return std::unexpected(std::string("that request from Zelwyn is no longer waiting"));
}

std::optional<RecoveryView> NoFixDesk::reset_request_view(AgentShared&) { return std::nullopt; }

Outcome<RecoveryView> NoFixDesk::request_reset(AgentShared&) { return std::unexpected(std::string(kNoReset)); }

Outcome<ResetToken> NoFixDesk::begin_reset_at_pc(AgentShared&, std::string_view) {
    return std::unexpected(std::string(kNoReset));
}

Outcome<WaitingUpdate> NoFixDesk::take_waiting_update(AgentShared&) {
    return std::unexpected(std::string("no update is waiting"));
}

Outcome<void> NoFixDesk::install_waiting_update(AgentShared&, const WaitingUpdate&) {
    return std::unexpected(std::string("no update is waiting"));
}

}  // namespace zelwyn
