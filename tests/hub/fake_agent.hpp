#pragma once
// An in-process stand-in for the support agent: it keeps its state in memory, answers the
// application's calls the way the agent does, and uses the application's Host and Outbox.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent.hpp"
#include "hub/hub.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

class FakeAgent : public zelwyn::Agent {
public:
    // Set by the starter.
    std::shared_ptr<zelwyn::Host> host;
    std::shared_ptr<zelwyn::Outbox> outbox;
    zelwyn::AgentConfig config;

    // What the tests set.
    zelwyn::AgentStatus status;
    std::vector<zelwyn::FixView> fixes;
    std::vector<zelwyn::HelpEntry> log;
    std::optional<zelwyn::WaitingUpdate> update;
    std::optional<std::string> install_refusal;

    // What the application asked for.
    int check_ins = 0;
    int reconnects = 0;
    int wakes = 0;
    struct Answer {
        std::string fix_id, answer, by;
    };
    std::vector<Answer> answers;
    std::vector<zelwyn::WaitingUpdate> installed;
    std::optional<bool> reset_saved;

    // The reset request: made by request_reset, made ready by the maker.
    void make_reset_ready();

    zelwyn::AgentStatus agent_status() override;
    zelwyn::Outcome<void> check_in_now() override;
    void reconnect_agent() override;
    void wake_for_settings() override;
    zelwyn::Outcome<void> ask_for_help(std::string_view message, const std::optional<std::string>& screen) override;
    std::vector<zelwyn::FixView> list_waiting_fixes() override;
    zelwyn::Outcome<void> answer_fix(std::string_view fix_id, std::string_view answer, std::string_view by) override;
    std::optional<std::vector<zelwyn::HelpEntry>> help_log() override;
    bool takes_fix(zelwyn::FixKind kind) override;
    std::optional<zelwyn::RecoveryView> reset_request_view() override;
    zelwyn::Outcome<zelwyn::RecoveryView> request_reset() override;
    zelwyn::Outcome<zelwyn::ResetToken> begin_reset_at_pc(std::string_view by) override;
    void finish_reset_at_pc(const zelwyn::ResetToken& token, bool saved) override;
    void decline_reset_at_pc(std::string_view by) override;
    zelwyn::Outcome<zelwyn::WaitingUpdate> take_waiting_update() override;
    zelwyn::Outcome<void> install_waiting_update(const zelwyn::WaitingUpdate& update) override;

private:
    std::mutex mutex_;
    std::optional<zelwyn::RecoveryView> reset_;
};

// Starts the support link of a state with a new fake agent, which it answers.
std::shared_ptr<FakeAgent> start_fake_agent(const std::shared_ptr<server::ServerState>& state);

// A running server with the support link on a fake agent, and signed-in staff.
struct HubServer {
    HubServer();
    TestServer server;
    std::shared_ptr<FakeAgent> agent;
    std::string admin;    // cookie header of "Ama", ADMIN
    std::string manager;  // cookie header of "Kofi", MANAGER
    std::string url(const std::string& path) const { return server.url(path); }
    std::int64_t count(const std::string& sql) const;
    std::optional<std::string> setting(const std::string& key) const;
};

}  // namespace tapfold::test

namespace tapfold::test {

// `n` local backups in the data folder: one real one made last, the others copies of it
// dated a day apart before it. Answers their paths, oldest first.
std::vector<std::filesystem::path> make_backups(db::DbPool& pool, const std::filesystem::path& data_dir, std::size_t n);

}  // namespace tapfold::test
