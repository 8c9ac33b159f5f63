#pragma once
// The running agent's shared record, its changing state under one mutex, and the operations
// its threads and the application's calls share.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent.hpp"
#include "fix_desk.hpp"
#include "identity.hpp"
#include "relay.hpp"
#include "run_threads.hpp"

namespace zelwyn {

// The agent's clocks: the wall clock in Unix seconds and a monotonic one for its waits.
class AgentClock {
public:
    virtual ~AgentClock() = default;
    virtual std::int64_t unix_now() const;
    virtual std::chrono::steady_clock::time_point mono_now() const;
};

struct AgentState {
    std::string state = "never_connected";  // never_connected, connected, offline, disconnected
    std::string since;                       // offline
    std::string reason;                      // disconnected
};

struct ErrorRecord {
    std::string target;
    std::int64_t at = 0;
    std::string message;
};

struct AgentCore {
    Identity identity;
    AgentState status;
    std::deque<std::int64_t> error_times;
    std::deque<std::string> recent_error_lines;
    std::deque<ErrorRecord> error_log;
    std::optional<std::string> last_error;
    std::chrono::steady_clock::time_point next_checkin;
    std::map<std::string, std::int64_t> reported_errors;
    std::uint32_t failures = 0;
    bool wake_requested = false;
    // Error items the outbox refused (an error logged while its thread holds the database),
    // pushed again by the next check-in cycle.
    std::deque<std::pair<std::string, std::string>> unsent_errors;  // data, at
};

// Diagnoses run one at a time. While one runs, one more may wait its turn; a request that finds
// one waiting is folded into it, so the relay can ask for any number and what waits stays one.
struct DiagnosisTurns {
    std::mutex mutex;
    bool running = false;
    std::optional<std::string> waiting;  // the instruction id of the next run
};

// The application's checks still running, by id, a late one of an earlier run included: a
// check is never started again while its last thread still runs. Shared with the check
// threads, which may outlive the agent.
struct ChecksGoing {
    std::mutex mutex;
    std::set<std::string> ids;
};

struct AgentShared {
    AgentShared(AgentConfig c, std::shared_ptr<Host> h, std::shared_ptr<Outbox> o, std::shared_ptr<AgentClock> k);

    AgentConfig config;
    std::shared_ptr<Host> host;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<AgentClock> clock;
    std::atomic<bool> stopping{false};
    RelayClient client;
    std::mutex mutex;
    std::condition_variable wake;
    AgentCore core;
    std::shared_ptr<FixDesk> fixes;

    // Fix and diagnosis threads: each lets go of itself when its run ends, and the agent's stop
    // waits for those still running.
    RunThreads runs;
    DiagnosisTurns diagnoses;
    std::shared_ptr<ChecksGoing> checks_going = std::make_shared<ChecksGoing>();

    std::int64_t now() const { return clock->unix_now(); }
    std::chrono::steady_clock::time_point mono() const { return clock->mono_now(); }
};

// ---- Check-in cycle
void agent_loop(const std::shared_ptr<AgentShared>& agent);
void run_checkin_cycle(const std::shared_ptr<AgentShared>& agent);
std::chrono::seconds next_checkin_delay(const AgentConfig& config, const Identity& identity, std::int64_t now);
std::int64_t check_now_wait(const AgentConfig& config, const Identity& identity, std::int64_t now);
std::int64_t errors_last_24h(AgentShared& agent);
Outcome<void> check_in_now(AgentShared& agent);
void reconnect(AgentShared& agent);
void wake_for_settings(AgentShared& agent);

// ---- Instructions and items
enum class ItemKind { error, crash, help, update_result, diagnosis_result, fix_result, fix_answer, recovery_request };
std::string_view item_kind_text(ItemKind kind);
void queue_item(AgentShared& agent, ItemKind kind, const nlohmann::json& data);
void handle_instruction(const std::shared_ptr<AgentShared>& agent, const std::vector<Instruction>& instructions);
std::optional<std::int64_t> parse_interval(const nlohmann::json& data);
std::optional<FastMode> parse_fast_mode(const nlohmann::json& data, std::int64_t now);
AgentStatus agent_status(AgentShared& agent);
Outcome<void> ask_for_help(AgentShared& agent, std::string_view message, const std::optional<std::string>& screen);
void log_help_entry(AgentShared& agent, HelpEntry entry);

// ---- Errors and crashes
void attach_agent(const std::shared_ptr<AgentShared>& agent);
void detach_agent(const AgentShared* agent);
void record_error_event(AgentShared& agent, std::string target, std::string message, std::optional<std::string> screen);
void queue_crash_reports(AgentShared& agent);
void queue_unsent_errors(AgentShared& agent);

// ---- Diagnosis
// Instructions carried out from one reply; those past it wait for the relay to send them again.
inline constexpr std::size_t kMostInstructionsPerReply = 100;

enum class DiagnosisAsk { started, waits, folded };
// Asks for a run: it starts now, waits for the run going on, or is folded into the one waiting.
DiagnosisAsk start_diagnosis(const std::shared_ptr<AgentShared>& agent, const std::string& instruction_id);
nlohmann::json collect_diagnosis(AgentShared& agent, const std::string& instruction_id);
// The fixes this install can take, in the order the relay knows them.
std::vector<std::string> supported_fixes(AgentShared& agent, const std::optional<std::string>& rollback_to);

// Starts an agent on the given clock; without the thread the tests run its cycles themselves.
struct StartOptions {
    std::shared_ptr<AgentClock> clock;
    bool start_thread = true;
};
Outcome<std::shared_ptr<AgentShared>> start_agent_shared(AgentConfig config, std::shared_ptr<Host> host,
                                                         std::shared_ptr<Outbox> outbox, StartOptions options);
// The handle the application holds: its end stops the agent's threads.
std::shared_ptr<Agent> agent_handle(std::shared_ptr<AgentShared> shared, std::thread loop);
void stop_agent(AgentShared& agent);

}  // namespace zelwyn
