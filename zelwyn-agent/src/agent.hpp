#pragma once
// The support agent as the application sees it: its configuration, the handle of a running
// agent with the operations the application's routes call, and the crash hook.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace zelwyn {

struct UpdaterConfig {
    std::string public_key;  // the minisign key file, base64, trimmed
};
UpdaterConfig updater_config(std::string_view key);

struct AgentConfig {
    std::string product;
    std::string version;
    std::filesystem::path data_dir;
    std::optional<UpdaterConfig> updater;
    // The key that signed fixes are checked against; without it fixes are refused.
    std::optional<std::string> fix_key;
    std::chrono::seconds first_checkin_after{30};
    std::chrono::seconds default_interval{900};
    std::chrono::seconds min_interval{300};
    std::array<std::chrono::seconds, 4> backoff{std::chrono::seconds{900}, std::chrono::seconds{1800},
                                                std::chrono::seconds{3600}, std::chrono::seconds{7200}};
    std::chrono::seconds fast_min_interval{60};
    std::chrono::seconds check_timeout{10};
};
AgentConfig new_agent_config(std::string product, std::string version, std::filesystem::path data_dir);

struct UpdateStatus {
    enum class Stage { none, downloading, ready, failed };
    Stage stage = Stage::none;
    std::string version;
    bool rollback = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string notes;
    std::optional<std::string> waiting;  // downloading: why it is paused
    bool changes_database = false;       // ready
    std::optional<std::string> last_try;  // ready: why the last install of this version didn't finish
    std::string reason;                  // failed
};

struct AgentStatus {
    // "off", "never_connected", "connected", "offline" (with since) or "disconnected" (with reason).
    std::string state = "never_connected";
    std::string since;
    std::string reason;
    std::string install_id;
    std::optional<std::string> last_checkin;
    std::optional<std::string> last_error;
    std::optional<std::uint64_t> waiting;  // none when the outbox can't count
    std::uint64_t check_in_now_in = 0;
    std::optional<UpdateStatus> update;  // none without an updater
    std::optional<std::string> fast_until;
};

// A downloaded and verified update.
struct WaitingUpdate {
    std::string version;
    bool rollback = false;
};

// What begin_reset_at_pc hands back for finish_reset_at_pc.
struct ResetToken {
    std::string fix_id;
};

// The running agent. Every operation may be called from any thread.
class Agent {
public:
    virtual ~Agent() = default;
    virtual AgentStatus agent_status() = 0;
    virtual Outcome<void> check_in_now() = 0;
    virtual void reconnect_agent() = 0;
    virtual void wake_for_settings() = 0;
    virtual Outcome<void> ask_for_help(std::string_view message, const std::optional<std::string>& screen) = 0;
    virtual std::vector<FixView> list_waiting_fixes() = 0;
    virtual Outcome<void> answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) = 0;
    virtual std::optional<std::vector<HelpEntry>> help_log() = 0;
    // Whether this agent takes fixes of the kind (the host's answer and the agent's own).
    virtual bool takes_fix(FixKind kind) = 0;
    virtual std::optional<RecoveryView> reset_request_view() = 0;
    virtual Outcome<RecoveryView> request_reset() = 0;
    virtual Outcome<ResetToken> begin_reset_at_pc(std::string_view by) = 0;
    virtual void finish_reset_at_pc(const ResetToken& token, bool saved) = 0;
    virtual void decline_reset_at_pc(std::string_view by) = 0;
    virtual Outcome<WaitingUpdate> take_waiting_update() = 0;
    virtual Outcome<void> install_waiting_update(const WaitingUpdate& update) = 0;
};

// Starts the agent's threads, or says why it couldn't.
Outcome<std::shared_ptr<Agent>> start_agent(AgentConfig config, std::shared_ptr<Host> host, std::shared_ptr<Outbox> outbox);

// Installs the handlers of fatal stops, an uncaught failure and a fatal signal alike, and gives
// the calling thread its crash stack; it cannot fail.
void install_crash_hook(std::filesystem::path data_dir, std::string version);
// Writes the crash report of a thread that stopped on an uncaught failure, for the next
// check-in: hub-agent-crash.json in the data folder given to install_crash_hook (nothing
// before that).
void report_panic(std::string_view message, std::string_view location, std::string_view thread_name);

}  // namespace zelwyn
