#pragma once
// What the agent keeps about fixes across restarts, in "hub-fixes.json" in the data folder:
// waiting fixes, the ids of fixes already accepted, the help log and the staff-login reset.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fix_token.hpp"
#include "host.hpp"

namespace zelwyn {

struct WaitingFix {
    std::string fix_id;
    std::string kind;
    nlohmann::json params = nlohmann::json::object();
    std::string install;
    std::int64_t issued = 0;
    std::string instruction_id;
    nlohmann::json data;
    std::int64_t received_at = 0;
    std::int64_t ask_at = 0;
    std::int64_t expires_at = 0;
    std::uint32_t snoozed = 0;
    bool told = false;
};

struct RecoveryRequest {
    std::string code;
    std::int64_t made_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::string> fix_id;
    std::optional<std::string> instruction_id;
    std::optional<std::int64_t> ready_until;
    std::optional<std::int64_t> used_at;
    bool expiry_told = false;
};

struct FixState {
    std::vector<WaitingFix> waiting;
    DoneList done;
    std::vector<HelpEntry> log;
    std::optional<RecoveryRequest> recovery;
};

inline constexpr const char* kFixStateFile = "hub-fixes.json";

// The file's state; the empty state when there is no file. A file that can't be read or
// doesn't hold a fix state is moved aside to "hub-fixes.json.bad" with a warning, so that
// nothing it held is overwritten unseen.
FixState load_fix_state(const std::filesystem::path& data_dir);
// Writes the whole state to "hub-fixes.json.tmp", then moves it over the file.
Outcome<void> save_fix_state(const std::filesystem::path& data_dir, const FixState& state);

// The state as the file holds it, and back; none when the text breaks the file's rules.
std::string fix_state_text(const FixState& state);
std::optional<FixState> parse_fix_state(std::string_view text);

}  // namespace zelwyn
