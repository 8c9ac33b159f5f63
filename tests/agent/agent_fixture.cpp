/*
 * Sets up an agent for tests from a recording host, a fake relay and the outbox of a test
 * database. start() must come before cycle() and wait_left(), which work on the shared state it
 * stores. The host guards its records with a mutex and hands out copies, so a test can read them
 * while another thread adds more.
 */
#include "agent_fixture.hpp"

#include <pthread.h>

#include <thread>

namespace tapfold::test {

// Recorded before the kind is looked at, so applied() also holds instructions the host turns down.
zelwyn::InstructionOutcome TestHost::apply_instruction(const zelwyn::Instruction& instruction) {
    std::lock_guard lock(mutex_);
    applied_.push_back(instruction);
    return instruction.kind == "notice.show" ? zelwyn::InstructionOutcome::handled()
                                             : zelwyn::InstructionOutcome::not_mine();
}

void TestHost::help_logged(const zelwyn::HelpEntry& entry) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // One lock covers both lists, so entry and thread name share an index.
    std::lock_guard lock(mutex_);
    help_.push_back(entry);
    help_threads_.emplace_back(name);
}

std::vector<std::string> TestHost::help_threads() {
    std::lock_guard lock(mutex_);
    return help_threads_;
}

std::vector<zelwyn::Instruction> TestHost::applied() {
    std::lock_guard lock(mutex_);
    return applied_;
}

std::vector<zelwyn::HelpEntry> TestHost::help() {
    std::lock_guard lock(mutex_);
    return help_;
}

AgentTest::AgentTest() : outbox(std::make_shared<server::HubOutbox>(db.pool)) {
    host->url = relay.url();
    config = zelwyn::new_agent_config("tapfold", "0.5.0", data_dir());
}

AgentTest::~AgentTest() { handle.reset(); }

void AgentTest::start() {
    auto started = zelwyn::start_agent_shared(config, host, outbox, {clock_owner, false});
    ASSERT_TRUE(started) << started.error();
    shared = *started;
    handle = zelwyn::agent_handle(shared, {});
}

// Negative once the check-in is overdue.
std::int64_t AgentTest::wait_left() {
    std::lock_guard lock(shared->mutex);
    return std::chrono::duration_cast<std::chrono::seconds>(shared->core.next_checkin - clock->mono_now()).count();
}

std::vector<zelwyn::OutboxRow> AgentTest::queued() {
    auto rows = outbox->peek(1000);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<zelwyn::OutboxRow>{};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look, for a condition that came true during the final sleep.
    return condition();
}

}  // namespace tapfold::test
