// A diagnosis asked for by the relay: the checks in order, a check that hangs, and the PC's
// clock as the relay's Date header shows it.
#include <gtest/gtest.h>

#include <condition_variable>

#include "agent_fixture.hpp"

namespace tapfold::test {
namespace {

class QuickCheck : public zelwyn::AppCheck {
public:
    std::string_view id() const override { return "db_integrity"; }
    std::string_view title() const override { return "Database integrity"; }
    zelwyn::CheckResult run() const override { return zelwyn::check_result(zelwyn::CheckLevel::ok, "OK", "All good"); }
};

// Hangs until the test lets it go.
class HungCheck : public zelwyn::AppCheck {
public:
    std::string_view id() const override { return "server_speed"; }
    std::string_view title() const override { return "App server speed"; }
    zelwyn::CheckResult run() const override {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return free; });
        return zelwyn::check_result(zelwyn::CheckLevel::ok, "Fast", "late");
    }
    void release() {
        std::lock_guard lock(mutex);
        free = true;
        released.notify_all();
    }
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    bool free = false;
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

}  // namespace
}  // namespace tapfold::test
