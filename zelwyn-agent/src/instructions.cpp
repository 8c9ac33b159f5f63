// The relay's instructions, the items the agent queues, and the status and help calls of the
// application.
#include <algorithm>
#include <cmath>

#include "agent_log.hpp"
#include "core.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace {

using json = nlohmann::json;

// A number sent as a string, such as "5", counts as absent.
std::optional<double> number(const json& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || !data.at(key).is_number()) return std::nullopt;
    return data.at(key).get<double>();
}

// Compares as doubles before the cast, because casting a double outside the int64 range is
// undefined. A NaN would pass both comparisons, so callers check isfinite first.
std::int64_t clamp_round(double v, std::int64_t lo, std::int64_t hi) {
    const double r = std::round(v);
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(r);
}

// A missing, fractional or negative count means 7 days; the rest is held to 1 to 30, so 0 gives 1
// and 90 gives 30.
int log_days(const json& data) {
    if (!data.is_object() || !data.contains("days") || !data.at("days").is_number_integer()) return 7;
    const auto d = data.at("days").get<std::int64_t>();
    if (d < 0) return 7;
    return static_cast<int>(std::clamp<std::int64_t>(d, 1, 30));
}

// Walks the log from its end backwards, so a cut drops the front of it, and queues at most four
// parts as items of their own. The host's lines are used when it gives them, otherwise the agent's
// error log. The outcome is handled even when queue_item can't keep a part.
InstructionOutcome send_logs(AgentShared& agent, const Instruction& instruction) {
    const int days = log_days(instruction.data);
    std::vector<std::string> lines;
    if (auto host_lines = agent.host->log_lines(days)) {
        lines.assign(host_lines->rbegin(), host_lines->rend());
    } else {
        const auto since = agent.now() - static_cast<std::int64_t>(days) * 86'400;
        std::lock_guard lock(agent.mutex);
        for (auto it = agent.core.error_log.rbegin(); it != agent.core.error_log.rend(); ++it)
            if (it->at >= since) lines.push_back(minute_text(it->at) + " " + it->target + ": " + it->message);
    }
    std::vector<std::vector<std::string>> parts;
    std::size_t cost = 0;
    std::size_t kept = 0;
    bool cut = false;
    for (auto& raw : lines) {
        auto line = clip_text(raw, 500);
        // Bytes after clipping, plus a flat 4 per line. Lines of 500 bytes cost 504, so 27 of them
        // make 13,608 and the 28th, reaching 14,112, opens a new part.
        const auto line_cost = line.size() + 4;
        if (parts.empty() || cost + line_cost > 14'000) {
            // Checked when a further part is needed, so the fourth is filled before anything is
            // cut.
            if (parts.size() == 4) {
                cut = true;
                break;
            }
            parts.emplace_back();
            cost = 0;
        }
        parts.back().push_back(std::move(line));
        cost += line_cost;
        ++kept;
    }
    // With no lines, one empty part is still queued, so the instruction gets an answer: part 1 of
    // 1, "0 lines from the last 7 days".
    if (parts.empty()) parts.emplace_back();
    const auto summary = std::to_string(kept) + " line" + (kept == 1 ? "" : "s") + " from the last " +
                         std::to_string(days) + " day" + (days == 1 ? "" : "s") + (cut ? " (the oldest left out)" : "");
    for (std::size_t i = 0; i < parts.size(); ++i)
        queue_item(agent, ItemKind::fix_result,
                   {{"cut", cut},
                    {"instruction_id", instruction.id},
                    {"kind", "logs.send"},
                    {"lines", parts[i]},
                    {"ok", true},
                    {"part", i + 1},
                    {"parts", parts.size()},
                    {"summary", summary}});
    log_help_entry(agent, {agent.now(), "logs.send", "Logs sent", std::nullopt, "done", std::nullopt, summary});
    return InstructionOutcome::handled();
}

// How one instruction went. is_fix keeps handle_instruction from queuing an error item for a
// failed fix; with record_done false the id stays out of pending_done, so a later reply that
// brings it again has it carried out again.
struct Handled {
    InstructionOutcome outcome;
    bool is_fix = false;
    bool record_done = true;
};

// What one reply's handling has asked for so far.
struct ReplyTally {
    bool diagnosis_asked = false;
    std::size_t diagnoses_folded = 0;
};

// The order of the branches matters, as an earlier one can decline: checkin.interval without a
// valid fast spell goes on to the plain interval, and an update offer that fixes doesn't take goes
// to the host. Call it without agent.mutex, which branches lock themselves.
Handled decide(const std::shared_ptr<AgentShared>& shared, const Instruction& instruction, ReplyTally& tally) {
    auto& agent = *shared;
    const auto& kind = instruction.kind;
    if (kind == "checkin.interval") {
        if (auto spell = parse_fast_mode(instruction.data, agent.now())) {
            std::lock_guard lock(agent.mutex);
            agent.core.identity.fast = spell;
            return {InstructionOutcome::handled()};
        }
    }
    if (const auto fix = fix_kind_from_text(kind)) {
        auto intake = agent.fixes->take_fix(agent, instruction, *fix);
        return {std::move(intake.outcome), true, intake.record_done};
    }
    if (kind == "logs.send") return {send_logs(agent, instruction)};
    if (kind == "diagnose.run") {
        // One reply asks for one diagnosis, however many times it names it.
        if (tally.diagnosis_asked || start_diagnosis(shared, instruction.id) == DiagnosisAsk::folded) ++tally.diagnoses_folded;
        // Set even when the ask was folded, so start_diagnosis runs at most once per reply. Three
        // requests count 2 folded if the first wasn't, 3 if it was.
        tally.diagnosis_asked = true;
        return {InstructionOutcome::handled()};
    }
    if (kind == "checkin.interval") {
        const auto secs = parse_interval(instruction.data);
        if (!secs) return {InstructionOutcome::failed("no interval given")};
        std::lock_guard lock(agent.mutex);
        agent.core.identity.interval_secs = static_cast<std::uint64_t>(*secs);
        return {InstructionOutcome::handled()};
    }
    if (kind == "update.available") {
        if (auto taken = agent.fixes->take_update_offer(agent, instruction)) return {std::move(*taken)};
    }
    if (kind == "notice.show" || kind == "feature.set" || kind == "support.request_bundle" ||
        kind == "update.available")
        return {agent.host->apply_instruction(instruction)};
    agent_log().warn("zelwyn agent: ignored an instruction of unknown kind {}", clip_text(kind, 40));
    // record_done stays true, so an unknown kind is listed as done too.
    return {InstructionOutcome::not_mine()};
}

}  // namespace

std::string_view item_kind_text(ItemKind kind) {
    switch (kind) {
        case ItemKind::error: return "error";
        case ItemKind::crash: return "crash";
        case ItemKind::help: return "help";
        case ItemKind::update_result: return "update_result";
        case ItemKind::diagnosis_result: return "diagnosis_result";
        case ItemKind::fix_result: return "fix_result";
        case ItemKind::fix_answer: return "fix_answer";
        case ItemKind::recovery_request: return "recovery_request";
    }
    return "error";
}

// A failed push is logged and the caller isn't told; ask_for_help pushes by itself because its
// caller needs the error.
void queue_item(AgentShared& agent, ItemKind kind, const json& data) {
    const auto text = item_kind_text(kind);
    if (auto pushed = agent.outbox->push(text, compact_json(data), rfc3339(agent.now())); !pushed)
        agent_log().warn("zelwyn agent: can't keep a {} item: {}", text, pushed.error());
}

// Seconds between check-ins, from minutes, else seconds, else a bare number taken as minutes.
// Zero, negative and non-finite values are refused, the rest held to 300 to 86,400: {"minutes": 2}
// is 120 and gives 300, a bare 10 gives 600.
std::optional<std::int64_t> parse_interval(const json& data) {
    std::optional<double> value;
    if (auto m = number(data, "minutes")) value = *m * 60;
    else if (auto s = number(data, "seconds")) value = *s;
    else if (data.is_number()) value = data.get<double>() * 60;
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return clamp_round(*value, 300, 86'400);
}

// Needs both a length and a gap. {"minutes": 0.5, "for_minutes": 300} at now 1000 has its gap of
// 30 seconds raised to 60 and its length cut to 120 minutes, so until is 8200.
std::optional<FastMode> parse_fast_mode(const json& data, std::int64_t now) {
    const auto for_minutes = number(data, "for_minutes");
    if (!for_minutes || !std::isfinite(*for_minutes) || *for_minutes <= 0) return std::nullopt;
    std::optional<double> gap;
    if (auto m = number(data, "minutes")) gap = *m * 60;
    else if (auto s = number(data, "seconds")) gap = *s;
    if (!gap || !std::isfinite(*gap) || *gap <= 0) return std::nullopt;
    const auto seconds = clamp_round(*gap, 60, 3600);
    const auto lasts = static_cast<std::int64_t>(std::round(std::min(*for_minutes, 120.0) * 60));
    return FastMode{static_cast<std::uint64_t>(seconds), now + lasts};
}

// Ids already in pending_done are skipped before the bound is counted, so repeats don't use it up.
// A second copy in the same reply is caught too, once the first is recorded. The lock is let go
// before decide, which takes the same mutex.
void handle_instruction(const std::shared_ptr<AgentShared>& shared, const std::vector<Instruction>& instructions) {
    auto& agent = *shared;
    ReplyTally tally;
    std::size_t carried_out = 0, left = 0;
    for (const auto& instruction : instructions) {
        {
            std::lock_guard lock(agent.mutex);
            if (std::ranges::find(agent.core.identity.pending_done, instruction.id) !=
                agent.core.identity.pending_done.end())
                continue;
        }
        // Past the bound the rest stay out of the done list: the relay still holds them.
        if (carried_out == kMostInstructionsPerReply) {
            ++left;
            continue;
        }
        ++carried_out;
        const auto handled = decide(shared, instruction, tally);
        if (!handled.is_fix && handled.outcome.kind == InstructionOutcome::Kind::failed) {
            agent_log().warn("zelwyn agent: {} refused: {}", instruction.kind, handled.outcome.text);
            queue_item(agent, ItemKind::error,
                       {{"message", clip_text(instruction.kind + " refused: " + handled.outcome.text, 300)},
                        {"target", "zelwyn_agent"},
                        {"version", agent.config.version}});
        }
        if (!handled.record_done) continue;
        std::lock_guard lock(agent.mutex);
        // Saved after each instruction, not once at the end, so stopping midway keeps the ids
        // already written. The same write stores an interval or fast spell that decide has just
        // set.
        agent.core.identity.pending_done.push_back(instruction.id);
        (void)save_identity(agent.config.data_dir, agent.core.identity);
    }
    if (tally.diagnoses_folded > 0)
        agent_log().warn("zelwyn agent: {} more diagnosis requests folded into the one already asked for",
                         tally.diagnoses_folded);
    if (left > 0)
        agent_log().warn("zelwyn agent: {} instructions past the first {} of one reply were left for the relay to send again",
                         left, kMostInstructionsPerReply);
}

void log_help_entry(AgentShared& agent, HelpEntry entry) { agent.fixes->log_help_entry(agent, entry); }

AgentStatus agent_status(AgentShared& agent) {
    // Outbox, host and fixes are asked before the mutex is taken; the core fields are then read
    // under one lock, so they belong to the same moment.
    const auto waiting = agent.outbox->count();
    const bool enabled = agent.host->enabled();
    const auto update = agent.fixes->has_updater() ? std::optional(agent.fixes->update_status()) : std::nullopt;
    const auto now = agent.now();
    std::lock_guard lock(agent.mutex);
    const auto& core = agent.core;
    AgentStatus s;
    s.state = enabled ? core.status.state : "off";
    if (enabled) {
        s.since = core.status.since;
        s.reason = core.status.reason;
    }
    s.install_id = core.identity.install_id;
    s.last_checkin = core.identity.last_checkin;
    s.last_error = core.last_error;
    // Left unset when the outbox gives no count, which differs from 0 waiting.
    if (waiting) s.waiting = static_cast<std::uint64_t>(std::max<std::int64_t>(*waiting, 0));
    s.check_in_now_in = static_cast<std::uint64_t>(check_now_wait(agent.config, core.identity, now));
    s.update = update;
    if (core.identity.fast && core.identity.fast->until > now) s.fast_until = rfc3339(core.identity.fast->until);
    return s;
}

// The message is queued before the check-in is asked for, so that result can be dropped: the text
// already waits in the outbox. A failed push is returned, since nothing was kept.
Outcome<void> ask_for_help(AgentShared& agent, std::string_view message, const std::optional<std::string>& screen) {
    const auto text = clip_text(message, 4000);
    if (text.empty()) return std::unexpected(std::string("say what went wrong"));
    std::vector<std::string> errors;
    {
        std::lock_guard lock(agent.mutex);
        errors.assign(agent.core.recent_error_lines.begin(), agent.core.recent_error_lines.end());
    }
    const json data = {{"errors", errors},
                       {"message", text},
                       {"screen", screen ? json(*screen) : json(nullptr)},
                       {"version", agent.config.version}};
    if (auto pushed = agent.outbox->push("help", compact_json(data), rfc3339(agent.now())); !pushed)
        return std::unexpected(pushed.error());
    (void)check_in_now(agent);
    return {};
}

}  // namespace zelwyn
