#pragma once
// An agent over the real outbox of a test database, talking to a fake relay on 127.0.0.1, on a
// clock the test moves. Its check-in cycles run when the test says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core.hpp"
#include "fake_relay.hpp"
#include "hub/hub_host.hpp"
#include "support/test_server.hpp"

namespace tapfold::test {

class ManualClock : public zelwyn::AgentClock {
public:
    std::int64_t unix_now() const override { return unix_.load(); }
    std::chrono::steady_clock::time_point mono_now() const override {
        return std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) + std::chrono::seconds(mono_.load());
    }
    void advance(std::int64_t seconds) {
        unix_ += seconds;
        mono_ += seconds;
    }

private:
    // Starts at the real time: crash reports carry the real time of the fault.
    std::atomic<std::int64_t> unix_{std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()};
    std::atomic<std::int64_t> mono_{0};
};

// The application as the agent sees it, recording what reaches it.
class TestHost : public zelwyn::Host {
public:
    std::string url;
    std::atomic<bool> on{true};
    std::vector<std::shared_ptr<zelwyn::AppCheck>> checks;

    zelwyn::Heartbeat checkin_facts() override { return {}; }
    std::string site_name() override { return "The Blue Door"; }
    zelwyn::InstructionOutcome apply_instruction(const zelwyn::Instruction& instruction) override;
    bool enabled() override { return on; }
    std::string post_office_url() override { return url; }
    std::vector<std::shared_ptr<zelwyn::AppCheck>> app_checks() override { return checks; }
    bool can_do_fix(zelwyn::FixKind) override { return true; }
    zelwyn::FixOutcome run_fix(const zelwyn::Fix&) override { return {"not here", false}; }
    void help_logged(const zelwyn::HelpEntry& entry) override;
    std::optional<std::string> rollback_target() override { return std::nullopt; }

    std::vector<zelwyn::Instruction> applied();
    std::vector<zelwyn::HelpEntry> help();
    // The name of the thread each help entry reached the host on.
    std::vector<std::string> help_threads();

private:
    std::mutex mutex_;
    std::vector<zelwyn::Instruction> applied_;
    std::vector<zelwyn::HelpEntry> help_;
    std::vector<std::string> help_threads_;
};

class AgentTest : public ::testing::Test {
protected:
    AgentTest();
    ~AgentTest() override;
    // Starts the agent without its thread; the config can be changed before.
    void start();
    void cycle() { zelwyn::run_checkin_cycle(shared); }
    // Seconds until the next check-in is due.
    std::int64_t wait_left();
    std::vector<zelwyn::OutboxRow> queued();
    std::filesystem::path data_dir() const { return db.dir.path() / "data"; }

    TestDb db;
    FakeRelay relay;
    std::shared_ptr<ManualClock> clock_owner = std::make_shared<ManualClock>();
    ManualClock* clock = clock_owner.get();
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<server::HubOutbox> outbox;
    zelwyn::AgentConfig config;
    std::shared_ptr<zelwyn::AgentShared> shared;
    std::shared_ptr<zelwyn::Agent> handle;
};

// Waits until the condition holds, at most the deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline = std::chrono::seconds(20));

}  // namespace tapfold::test
