#pragma once
// The fix workflow of a running agent: taking signed fix instructions, the fixes waiting for
// the Owner's or an Admin's answer, running fixes on threads of their own, the help log and
// the staff-login reset asked for at the sign-in page. Its state lives in "hub-fixes.json".
//
// The desk reaches the rest of the agent only through `FixSeams`, so it runs the same inside
// the agent and in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fix_state.hpp"
#include "fix_token.hpp"
#include "host.hpp"

namespace zelwyn {

// What the updater made of a rollback's offer.
struct OfferOutcome {
    enum class Kind { taken, withdrawn, ignored };
    Kind kind = Kind::taken;
    std::string text;  // ignored: the reason
};

struct FixSeams {
    std::filesystem::path data_dir;
    std::optional<std::string> fix_key;  // hex; without it no fix is taken
    std::string install_id;
    std::shared_ptr<Host> host;
    // Queues one outbound item stamped with the current time.
    std::function<void(std::string_view kind, const nlohmann::json& data)> queue_item;
    // Asks for a check-in now; a refusal is the caller's to ignore.
    std::function<void()> check_in_now;
    // Tells the check-in loop that a fix deadline moved; called with no lock of the desk held.
    std::function<void()> wake;
    std::function<std::int64_t()> now;  // Unix seconds
    std::function<std::chrono::steady_clock::time_point()> mono_now;
    // Hands a rollback fix's offer to the updater; unset when the agent has no updater.
    std::function<Outcome<OfferOutcome>(const nlohmann::json& data)> rollback_offer;
    // Starts a named thread running `body`, or says why it couldn't.
    std::function<Outcome<void>(const std::string& name, std::function<void()> body)> spawn;
    // Passes each new help entry on; unset, the Host's help_logged is told directly.
    std::function<void(const HelpEntry&)> help_logged;
    // Fills `n` bytes from the system's random source, or fails.
    std::function<bool(std::uint8_t* bytes, std::size_t n)> random;
};

// Seams with real threads, clocks and randomness; the caller adds the agent's own calls.
FixSeams default_fix_seams();
// A queue_item that pushes compact, key-sorted JSON to the outbox with the UTC time.
std::function<void(std::string_view, const nlohmann::json&)> outbox_queue(std::shared_ptr<Outbox> outbox,
                                                                            std::function<std::int64_t()> now);

enum class FixAnswerChoice { allow = 0, later = 1, no = 2 };
// "allow", "later" or "no", as the application's answer route passes them.
std::optional<FixAnswerChoice> fix_answer_choice(std::string_view text);

struct ResetGrant {
    std::string fix_id;
    std::string instruction_id;
};

// The help log's name for a kind of instruction or fix.
std::string help_what(std::string_view kind);

// The reset's request code: 16 of Crockford's base-32 characters from the install id and
// 16 random bytes; its SHA-256 as sent to the maker; its display form.
std::string make_reset_request_code(std::string_view install_id, const std::uint8_t (&random)[16]);
std::string crockford_encode(unsigned __int128 number, int count);
std::string code_hash(std::string_view code);
std::string group_code(std::string_view code);

class FixWorkflow : public std::enable_shared_from_this<FixWorkflow> {
public:
    static constexpr std::size_t kHelpLogLimit = 300;
    // Of those, the newest entries about signed fixes kept whatever else arrives.
    static constexpr std::size_t kFixEntriesKept = 200;

    // Reads the fix state file.
    static std::shared_ptr<FixWorkflow> open(FixSeams seams);

    bool takes_fixes() const { return seams_.fix_key.has_value(); }

    // A relay instruction whose kind names a fix.
    void take_fix_instruction(const Instruction& instruction);

    std::vector<FixView> list_waiting_fixes();
    Outcome<void> answer_fix(std::string_view fix_id, FixAnswerChoice answer, std::string_view by);
    void tick_fixes();
    std::optional<std::int64_t> next_fix_deadline();

    HelpEntry new_help_entry(std::string_view kind, std::optional<std::string> fix_id, std::string_view outcome,
                             std::optional<std::string> by, std::string_view detail);
    void log_help_entry(const HelpEntry& entry);
    // Newest first.
    std::vector<HelpEntry> help_log();

    Outcome<RecoveryView> request_reset();
    std::optional<RecoveryView> reset_request_view();
    Outcome<ResetGrant> begin_reset_at_pc(std::string_view by);
    void finish_reset_at_pc(const ResetGrant& grant, bool ok);
    // The same, for a caller that kept only the fix id: the request still holds its instruction.
    void finish_reset_at_pc(std::string_view fix_id, bool ok);
    void decline_reset_at_pc(std::string_view by);

    // A copy of the state, for tests and the diagnosis.
    FixState snapshot();

private:
    explicit FixWorkflow(FixSeams seams);
    // The help log's outcome is the refusal's reason unless `outcome` says it more exactly.
    void refuse_fix(const Instruction& instruction, const std::optional<std::string>& fix_id, std::string_view code,
                    std::string_view summary, std::optional<std::string_view> outcome = std::nullopt);
    void accept_reset_fix(const Instruction& instruction, const FixPayload& fix);
    void start_fix_thread(WaitingFix fix);
    void run_fix(const WaitingFix& fix, std::chrono::steady_clock::time_point started);
    void store_fix_state();  // with mutex_ held
    void check_in() { if (seams_.check_in_now) seams_.check_in_now(); }

    FixSeams seams_;
    std::mutex mutex_;
    FixState state_;
};

}  // namespace zelwyn
