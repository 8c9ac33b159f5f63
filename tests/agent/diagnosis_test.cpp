// A diagnosis asked for by the relay: the checks in order, a check that hangs, the PC's clock
// as the relay's Date header shows it, and a relay that asks for thousands at once.
#include <gtest/gtest.h>

#include <condition_variable>

#include "agent_fixture.hpp"
#include "log.hpp"
#include "support/log_capture.hpp"

namespace tapfold::test {
namespace {

class QuickCheck : public zelwyn::AppCheck {
public:
    std::string_view id() const override { return "db_integrity"; }
    std::string_view title() const override { return "Database integrity"; }
    zelwyn::CheckResult run() const override { return zelwyn::check_result(zelwyn::CheckLevel::ok, "OK", "All good"); }
};

// Hangs until the test lets it go, and counts how often it was started.
class HungCheck : public zelwyn::AppCheck {
public:
    std::string_view id() const override { return "server_speed"; }
    std::string_view title() const override { return "App server speed"; }
    zelwyn::CheckResult run() const override {
        std::unique_lock lock(mutex);
        ++started;
        released.notify_all();
        released.wait(lock, [&] { return free; });
        return zelwyn::check_result(zelwyn::CheckLevel::ok, "Fast", "late");
    }
    void release(bool go = true) {
        std::lock_guard lock(mutex);
        free = go;
        released.notify_all();
    }
    int starts() const {
        std::lock_guard lock(mutex);
        return started;
    }
    bool wait_for_starts(int n) const {
        std::unique_lock lock(mutex);
        return released.wait_for(lock, std::chrono::seconds(60), [&] { return started >= n; });
    }
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    bool free = false;
    mutable int started = 0;
};

class FailingCheck : public zelwyn::AppCheck {
public:
    std::string_view id() const override { return "day_close"; }
    std::string_view title() const override { return "Day close"; }
    zelwyn::CheckResult run() const override { throw std::runtime_error("boom"); }
};

TEST_F(AgentTest, ADiagnosisRunsOnANamedThreadThatIsLetGoWhenItEnds) {
    start();
    relay.script("/v1/checkin", {200, R"({"instructions":[{"id":"d1","kind":"diagnose.run"}]})"});
    cycle();
    ASSERT_TRUE(wait_until([&] { return !host->help().empty(); }));
    // Linux keeps 15 bytes of a thread's name.
    EXPECT_EQ(host->help_threads().at(0), "zelwyn-diagnosi");
    EXPECT_TRUE(wait_until([&] { return shared->runs.held() == 0; }));
}

TEST_F(AgentTest, DiagnosisRunsTheChecksInOrder) {
    auto hung = std::make_shared<HungCheck>();
    host->checks = {std::make_shared<QuickCheck>(), hung, std::make_shared<FailingCheck>()};
    config.check_timeout = std::chrono::seconds(1);
    relay.set_date(clock->unix_now() + 300);  // the relay's clock is five minutes ahead
    start();
    relay.script("/v1/checkin", {200, R"({"instructions":[{"id":"d1","kind":"diagnose.run"}]})"});
    cycle();

    std::optional<nlohmann::json> result;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& row : queued())
            if (row.kind == "diagnosis_result") result = nlohmann::json::parse(row.data);
        return result.has_value();
    }));
    hung->release();

    const auto& r = *result;
    EXPECT_EQ(r.at("instruction_id"), "d1");
    EXPECT_EQ(r.at("version"), "0.5.0");
    EXPECT_EQ(r.at("clock_offset_s"), 300);
    EXPECT_EQ(r.at("supports"), nlohmann::json::array());
    EXPECT_EQ(r.at("cut"), false);
    EXPECT_FALSE(r.contains("rollback_to"));
    std::vector<std::string> ids;
    for (const auto& check : r.at("checks")) ids.push_back(check.at("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"last_backup", "db_integrity", "server_speed", "day_close", "pc_clock",
                                             "updates", "errors_24h"}));
    const auto& checks = r.at("checks");
    EXPECT_EQ(checks[0].at("value"), "None");
    EXPECT_EQ(checks[0].at("fix"), "fix.backup_now");
    EXPECT_EQ(checks[2].at("value"), "Too slow");
    EXPECT_EQ(checks[2].at("level"), "warn");
    EXPECT_EQ(checks[2].at("found"), "The check did not finish in 1 seconds");
    EXPECT_EQ(checks[3].at("value"), "Failed");
    EXPECT_EQ(checks[3].at("level"), "bad");
    EXPECT_EQ(checks[4].at("value"), "5 min slow");
    EXPECT_EQ(checks[4].at("level"), "warn");
    EXPECT_EQ(checks[4].at("advice"), "Ask the client to set the PC's date and time");
    EXPECT_EQ(checks[5].at("value"), "Nothing waiting");
    EXPECT_EQ(checks[6].at("value"), "None");
    EXPECT_EQ(r.at("counts"), (nlohmann::json{{"bad", 2}, {"warn", 2}, {"ok", 3}}));

    ASSERT_TRUE(wait_until([&] { return !host->help().empty(); }));
    EXPECT_EQ(host->help().back().detail, "2 problems · 2 warnings · 3 fine");
    // The result leaves with the next check-in, and the instruction is reported done.
    cycle();
    const auto sent = relay.checkins().back().json();
    EXPECT_EQ(sent.at("done"), nlohmann::json::array({"d1"}));
    bool carried = false;
    for (const auto& item : sent.at("items")) carried |= item.at("kind") == "diagnosis_result";
    EXPECT_TRUE(carried);
}

std::string diagnoses(const std::string& prefix, int n) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", prefix + std::to_string(i)}, {"kind", "diagnose.run"}});
    return nlohmann::json{{"instructions", list}}.dump();
}

// A relay that asks for diagnoses by the hundred gets one run at a time, each check on at most one
// thread, and at most one run waiting: the rest are folded in, and a reply's instructions past
// the bound are left for the relay to send again.
TEST_F(AgentTest, DiagnosesRunOneAtATimeHoweverManyAreAskedFor) {
    auto check = std::make_shared<HungCheck>();
    host->checks = {check};
    LogCapture logs("zelwyn_agent");
    log::get("zelwyn_agent")->set_level(spdlog::level::warn);
    start();
    // Those sent with a check-in, then those still waiting to go.
    auto result_rows = [&] {
        std::vector<nlohmann::json> out;
        for (const auto& sent : relay.checkins()) {
            const auto body = sent.json();
            for (const auto& item : body.at("items"))
                if (item.at("kind") == "diagnosis_result") out.push_back(item.at("data"));
        }
        for (const auto& row : queued())
            if (row.kind == "diagnosis_result") out.push_back(nlohmann::json::parse(row.data));
        return out;
    };
    auto results = [&] {
        std::vector<std::string> ids;
        for (const auto& r : result_rows()) ids.push_back(r.at("instruction_id"));
        return ids;
    };
    auto check_in = [&](const std::string& reply) {
        clock->advance(900);
        relay.script("/v1/checkin", {200, reply});
        cycle();
    };

    check_in(diagnoses("a", 150));
    ASSERT_TRUE(check->wait_for_starts(1));
    EXPECT_EQ(shared->runs.held(), 1u);
    // A later reply while that run goes on: its first request waits, the rest fold into it.
    check_in(diagnoses("b", 50));
    EXPECT_EQ(relay.checkins().back().json().at("done").size(), zelwyn::kMostInstructionsPerReply);
    EXPECT_EQ(shared->runs.held(), 1u);
    EXPECT_EQ(check->starts(), 1);
    check->release();
    ASSERT_TRUE(wait_until([&] { return results().size() == 2 && shared->runs.held() == 0; })) << results().size();
    EXPECT_EQ(results(), (std::vector<std::string>{"a0", "b0"}));
    EXPECT_EQ(check->starts(), 2);
    EXPECT_EQ(logs.count("zelwyn agent: 99 more diagnosis requests folded into the one already asked for"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("zelwyn agent: 49 more diagnosis requests folded into the one already asked for"), 1u) << logs.dump();
    EXPECT_EQ(logs.count("zelwyn agent: 50 instructions past the first 100 of one reply were left for the relay to send again"), 1u);

    // A check still running late from an earlier run is not started again.
    check->release(false);
    shared->config.check_timeout = std::chrono::seconds(0);
    check_in(diagnoses("c", 1));
    ASSERT_TRUE(wait_until([&] { return results().size() == 3 && shared->runs.held() == 0; }));
    check_in(diagnoses("d", 1));
    ASSERT_TRUE(wait_until([&] { return results().size() == 4 && shared->runs.held() == 0; }));
    EXPECT_EQ(check->starts(), 3);
    const auto last = result_rows().back();
    EXPECT_EQ(last.at("instruction_id"), "d0");
    EXPECT_EQ(last.at("checks").at(1).at("id"), "server_speed");
    EXPECT_EQ(last.at("checks").at(1).at("value"), "Too slow");
    check->release();
}

}  // namespace
}  // namespace tapfold::test
