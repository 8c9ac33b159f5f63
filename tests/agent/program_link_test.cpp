// The real program against a fake relay on 127.0.0.1: replies that once ended the whole
// program, the screen of an error item, and the crash reports of faults no program survives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fake_relay.hpp"
#include "files.hpp"
#include "relay.hpp"
#include "support/http_client.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

std::string keyed_program() {
    const char* bin = std::getenv("TAPFOLD_KEYED_BIN");
    return bin && *bin ? bin : TAPFOLD_TEST_KEYED_BIN;
}

struct Running {
    explicit Running(const fs::path& data, ProgramSetup setup = {})
        : program({"--headless", "--data-dir", data.string(), "--port", std::to_string(free_port())}, {}, std::move(setup)) {}
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void wait_started() {
        port = serving_port(program);
        ASSERT_NE(port, 0) << program.errors();
    }
    void sign_in() {
        const auto res =
            http_json("POST", url("/auth/login"), PlainJson{{"userId", 1}, {"pin", TAPFOLD_TEST_OWNER_PIN}}.dump());
        ASSERT_EQ(res.status, 200) << res.body;
        const auto set = res.header("set-cookie");
        cookie = "Cookie: " + set.substr(0, set.find(';'));
    }
    // Storing the relay's address wakes the agent: one check-in cycle follows at once.
    void check_in_with(const FakeRelay& relay) {
        EXPECT_EQ(http_json("PUT", url("/api/hub/url"), PlainJson{{"url", relay.url()}}.dump(), {cookie}).status, 204);
    }
    PlainJson agent() { return http_get(url("/api/hub/status"), {cookie}).json()["agent"]; }
    // Waits for the condition, reading the program's output meanwhile so that it never blocks on it.
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            (void)program.wait_for_line("\x01", 20);
        }
        return condition();
    }

    unsigned short port = 0;
    Program program;
    std::string cookie;
};

// Asks for the server's information again and again, each time with a deadline of its own.
class Prober {
public:
    explicit Prober(std::string url) : url_(std::move(url)), thread_([this] { run(); }) {}
    ~Prober() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int answered() const { return answered_; }
    int missed() const { return missed_; }

private:
    void run() {
        while (!stop_) {
            ClientRequest req;
            req.url = url_;
            req.timeout_ms = 5000;
            (http(req).status == 200 ? answered_ : missed_)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    std::string url_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0}, missed_{0};
    std::thread thread_;
};

std::string deep_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<PlainJson> items_in(const RelayRequest& checkin, const std::string& kind) {
    std::vector<PlainJson> out;
    const auto body = checkin.json();
    for (const auto& item : body.at("items"))
        if (item.at("kind") == kind) out.push_back(item);
    return out;
}

TEST(ProgramLink, RepliesThatOnceEndedTheProgramFailOnlyTheirCheckIn) {
    TempDir dir;
    FakeRelay relay;
    Running run(dir / "data");
    run.wait_started();
    run.sign_in();
    Prober prober(run.url("/api/server-info"));

    // Ten identical errors from the settings screen: one item, with its screen.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(http_json("POST", run.url("/api/hub/test"), R"({"kind":"error"})", {run.cookie}).status, 204);

    const std::string notice = R"({"id":"n1","kind":"notice.show","data":{"text":"read me"}})";
    const std::vector<RelayAnswer> answers = {
        {200, R"({"instructions":[],"x":)" + deep_arrays(20'000) + "}"},
        {200, R"({"instructions":[{"id":"d1","kind":"notice.show","data":)" + deep_arrays(20'000) + "}]}"},
        {200, R"({"instructions":[],"x":)" + deep_arrays(200'000) + "}"},
        {200, R"({"instructions":[{"id":"d2","kind":"notice.show","data":)" + deep_arrays(200'000) + "}]}"},
        {200, R"({"instructions":[)" + notice + "]}", {}, 150'000'000},
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        relay.script("/v1/checkin", answers[i]);
        run.check_in_with(relay);
        ASSERT_TRUE(run.until([&] { return relay.checkins().size() == i + 1; })) << run.program.errors();
    }
    ASSERT_TRUE(run.until([&] { return run.agent()["last_error"] == zelwyn::kReplyTooLarge; })) << run.agent().dump();
    EXPECT_EQ(run.agent()["state"], "offline");

    relay.script("/v1/checkin", {200, R"({"instructions":[)" + notice + "]}"});
    run.check_in_with(relay);
    ASSERT_TRUE(run.until([&] { return run.agent()["state"] == "connected"; })) << run.agent().dump();
    EXPECT_TRUE(run.agent()["last_error"].is_null());
    // Only the reply that could be read brought its notice. The state turns "connected" as the
    // reply is taken, just before its instructions are carried out.
    PlainJson notices;
    ASSERT_TRUE(run.until([&] {
        notices = http_get(run.url("/api/hub/status"), {run.cookie}).json()["notices"];
        return !notices.empty();
    }));
    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0]["text"], "read me");

    prober.stop();
    EXPECT_EQ(prober.missed(), 0);
    EXPECT_GT(prober.answered(), 0);

    const auto errors = items_in(relay.checkins().at(0), "error");
    std::vector<PlainJson> tests;
    for (const auto& e : errors)
        if (e["data"]["target"] == "tapfold_lib::server::hub") tests.push_back(e["data"]);
    ASSERT_EQ(tests.size(), 1u) << relay.checkins().at(0).body.substr(0, 2000);
    EXPECT_EQ(tests[0]["message"], "test error from Settings \u2192 Zelwyn connection");
    EXPECT_EQ(tests[0]["screen"], "Zelwyn connection");
}

TEST(ProgramLink, AFatalSignalOnANamedThreadReachesTheMakerAtTheNextStart) {
    TempDir dir;
    const auto data = dir / "data";
    for (const std::string drill : {"segv", "overflow"}) {
        SCOPED_TRACE(drill);
        Running crash(data, {keyed_program(), {{"TAPFOLD_FAULT_DRILL", drill}}});
        const int code = crash.program.wait_for_exit(60'000);
        EXPECT_NE(code, -1) << "the drill didn't end the program";
        EXPECT_NE(code, 0);
    }
    const auto lines = read_file(data / "hub-agent-crash.json");
    ASSERT_FALSE(lines.empty()) << "no crash report was written";

    FakeRelay relay;
    Running run(data);
    run.wait_started();
    run.sign_in();
    run.check_in_with(relay);
    ASSERT_TRUE(run.until([&] { return relay.checkins().size() == 1; })) << run.program.errors();
    const auto crashes = items_in(relay.checkins()[0], "crash");
    ASSERT_EQ(crashes.size(), 2u) << lines;
    const std::vector<std::string> starts = {"SIGSEGV: invalid memory access at 0x0", "SIGSEGV: stack overflow at 0x"};
    for (std::size_t i = 0; i < crashes.size(); ++i) {
        const auto& report = crashes[i]["data"];
        SCOPED_TRACE(report.dump());
        EXPECT_EQ(report["thread"], "fault-drill");
        EXPECT_TRUE(report["message"].get<std::string>().starts_with(starts[i]));
        EXPECT_LE(report["message"].get<std::string>().size(), 300u);
        // The place of the faulting instruction in the program itself.
        EXPECT_TRUE(report["location"].get<std::string>().starts_with("tapfold-test-keys+0x"));
        EXPECT_EQ(report["version"], "0.5.0");
        EXPECT_TRUE(report["at"].get<std::string>().ends_with("+00:00"));
        EXPECT_EQ(crashes[i]["at"], report["at"]);
    }
    EXPECT_TRUE(run.until([&] { return !fs::exists(data / "hub-agent-crash.json"); }));
}

}  // namespace
}  // namespace tapfold::test
