#pragma once
// What the support agent needs of the application it serves: the Host (facts, settings,
// notices, checks, fixes, the help log's mirror) and the Outbox (the queue of items that
// leave with the next check-in), with the records that cross between them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelwyn {

// A failure reported across the interface, in words fit for the help log.
template <class T>
using Outcome = std::expected<T, std::string>;

// The facts of one check-in; the agent fills errors_24h itself.
struct Heartbeat {
    std::optional<std::string> last_backup_at;
    std::optional<std::uint64_t> db_bytes;
    std::optional<std::uint64_t> disk_free_bytes;
    std::optional<std::int64_t> devices_today;
    std::optional<std::int64_t> errors_24h;
};

struct Instruction {
    std::string id;
    std::string kind;
    nlohmann::json data;
    std::optional<std::string> expires_at;
};

struct InstructionOutcome {
    enum class Kind { handled, not_mine, failed };
    Kind kind = Kind::handled;
    std::string text;  // for failed
    static InstructionOutcome handled() { return {}; }
    static InstructionOutcome not_mine() { return {Kind::not_mine, {}}; }
    static InstructionOutcome failed(std::string t) { return {Kind::failed, std::move(t)}; }
};

// ---- Self-diagnosis

enum class CheckLevel { ok, warn, bad };
std::string_view level_text(CheckLevel level);

struct CheckResult {
    CheckLevel level = CheckLevel::ok;
    std::string value;
    std::string found;
    std::optional<std::string> fix;
    std::optional<std::string> advice;
};

CheckResult check_result(CheckLevel level, std::string_view value, std::string_view found);
CheckResult check_result_owned(CheckLevel level, std::string value, std::string_view found);
CheckResult check_advice(CheckResult result, std::string_view advice);

// One check of the application's list: the agent runs each on a thread of its own.
class AppCheck {
public:
    virtual ~AppCheck() = default;
    virtual std::string_view id() const = 0;
    virtual std::string_view title() const = 0;
    virtual CheckResult run() const = 0;
};

// ---- Fixes

enum class FixKind { backup_now, prune_backups, tidy_db, restart_server, admin_recovery, update_rollback };
std::string_view fix_kind_text(FixKind kind);
std::optional<FixKind> fix_kind_from_text(std::string_view text);
// The result with its fix set to the kind's text; an earlier fix is replaced.
CheckResult check_with_fix(CheckResult result, FixKind kind);

struct Fix {
    FixKind kind = FixKind::backup_now;
    std::optional<std::int64_t> keep;  // prune only: 1 to 365, checked by the agent
};

struct FixOutcome {
    std::string summary;
    bool ok = false;
};

// A fix that waits for an answer at the PC.
struct FixView {
    std::string fix_id;
    std::string kind;
    std::string title;
    std::string description;
    nlohmann::json params;
    std::int64_t received_at = 0;  // Unix seconds
    std::int64_t ask_at = 0;
    std::int64_t expires_at = 0;
    bool is_reset = false;
    bool due = false;
};

// The state of a staff-login reset request.
struct RecoveryView {
    std::string code;   // four groups of four, joined by "-"
    std::string state;  // "waiting", "ready", "used" or "expired"
    std::int64_t until = 0;
};

// One line of the help log.
struct HelpEntry {
    std::int64_t at = 0;
    std::string kind;
    std::string what;
    std::optional<std::string> fix_id;
    std::string outcome;
    std::optional<std::string> by;
    std::string detail;
};

class Host {
public:
    virtual ~Host() = default;
    virtual Heartbeat checkin_facts() = 0;
    virtual std::string site_name() = 0;
    virtual InstructionOutcome apply_instruction(const Instruction& instruction) = 0;
    virtual bool enabled() = 0;
    virtual std::string post_office_url() = 0;
    virtual std::vector<std::shared_ptr<AppCheck>> app_checks() = 0;
    virtual bool can_do_fix(FixKind kind) = 0;
    virtual FixOutcome run_fix(const Fix& fix) = 0;
    virtual void fix_waiting(const FixView&) {}
    virtual void help_logged(const HelpEntry& entry) = 0;
    virtual void reset_ready(const RecoveryView&) {}
    virtual std::optional<nlohmann::json> diagnosis_extra() { return std::nullopt; }
    virtual std::optional<std::string> classify_error(std::string_view, std::string_view) { return std::nullopt; }
    virtual std::optional<std::vector<std::string>> log_lines(int) { return std::nullopt; }
    virtual std::optional<std::string> rollback_target() = 0;
};

// ---- The outbox

struct OutboxRow {
    std::int64_t id = 0;
    std::string kind;
    std::string data;
    std::string at;
};

struct OutboxSize {
    std::int64_t id = 0;
    std::string at;
    std::int64_t size = 0;
};

class Outbox {
public:
    virtual ~Outbox() = default;
    virtual Outcome<void> push(std::string_view kind, std::string_view data, std::string_view at) = 0;
    virtual Outcome<std::vector<OutboxRow>> peek(std::size_t limit) = 0;
    virtual Outcome<void> remove(const std::vector<std::int64_t>& ids) = 0;
    virtual Outcome<std::vector<OutboxSize>> sizes() = 0;
    virtual Outcome<std::int64_t> count() = 0;
    virtual Outcome<void> clear() = 0;
};

}  // namespace zelwyn
