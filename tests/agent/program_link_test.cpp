// The real program against a fake relay on 127.0.0.1: replies that once ended or stalled the
// whole program, the screen of an error item, and the crash reports of faults no program
// survives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

// A non-empty TAPFOLD_KEYED_BIN in the environment wins; unset or empty falls back to the path
// compiled into the test.
std::string keyed_program() {
    const char* bin = std::getenv("TAPFOLD_KEYED_BIN");
    return bin && *bin ? bin : TAPFOLD_TEST_KEYED_BIN;
}

// One run of the program on its own port, with the session a test needs to talk to it. Call
// wait_started() first, since url() builds on the port it finds, then sign_in(), whose cookie the
// later requests carry. Two runs given the same data directory, one after the other, share what
// the first left on disk.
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
        // Keeps only the name and value of the cookie: "a=b; Path=/" becomes "Cookie: a=b".
        cookie = "Cookie: " + set.substr(0, set.find(';'));
    }
    // Storing the relay's address wakes the agent: one check-in cycle follows at once.
    void check_in_with(const FakeRelay& relay) {
        EXPECT_EQ(http_json("PUT", url("/api/hub/url"), PlainJson{{"url", relay.url()}}.dump(), {cookie}).status, 204);
    }
    PlainJson agent() { return http_get(url("/api/hub/status"), {cookie}).json()["agent"]; }
    // Waits for the condition, reading the program's output meanwhile so that it never blocks on it.
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
        // The condition is tried between short waits for a line the program is not expected to
        // print, and once more after the deadline, so a change during the last wait still counts.
        // Conditions are run many times and may gather samples as they go.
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
    // The thread starts inside the initializer list, so thread_ has to stay the last member: the
    // address, the flag and the counters must exist before run() uses them.
    explicit Prober(std::string url) : url_(std::move(url)), thread_([this] { run(); }) {}
    ~Prober() { stop(); }
    void stop() {
        stop_ = true;
        // The joinable test lets a test call stop() early to read final counts, and the destructor
        // call it again without harm.
        if (thread_.joinable()) thread_.join();
    }
    int answered() const { return answered_; }
    int missed() const { return missed_; }

private:
    void run() {
        while (!stop_) {
            ClientRequest req;
            req.url = url_;
            // Any outcome but a 200 counts as missed, a request that runs out its five seconds
            // included, so a stalled server shows up as well as a dead one.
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

// Rounds at the counter, one after another until stopped: a bill opened, a round sent, the bill
// paid in cash. Each request has a deadline of its own; a round any step of which is refused or
// unanswered counts as failed.
class Till {
public:
    // Keeps a reference to the run and reads its port and cookie from another thread. The run must
    // therefore be signed in before the till is made, stay unchanged while it works, and outlive
    // it. As in Prober, the thread is the last member so that the rest is ready when it starts.
    Till(const Running& run, std::int64_t item) : run_(run), item_(item), thread_([this] { loop(); }) {}
    ~Till() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int rounds() const { return rounds_; }
    int failed() const { return failed_; }
    std::string last_failure() const {
        std::lock_guard lock(mutex_);
        return last_failure_;
    }

private:
    ClientResponse send(const std::string& path, const PlainJson& body) const {
        ClientRequest req;
        req.method = "POST";
        req.url = run_.url(path);
        req.body = body.dump();
        req.headers = {run_.cookie, "Content-Type: application/json"};
        req.timeout_ms = 60'000;
        return http(req);
    }
    // The answer that failed the round, or none.
    std::optional<ClientResponse> round(int n) const {
        // The round's number goes into each clientRef, so round 0 sends till-o0, till-r0 and
        // till-p0, and no two requests of one till share a reference.
        const auto opened = send("/api/orders", {{"kind", "COUNTER"}, {"clientRef", "till-o" + std::to_string(n)}});
        if (opened.status != 200 && opened.status != 201) return opened;
        const auto path = "/api/orders/" + opened.json().at("id").dump();
        const auto sent = send(path + "/items", {{"items", {{{"menuItemId", item_}, {"quantity", 1}}}},
                                                 {"clientRef", "till-r" + std::to_string(n)}});
        if (sent.status != 200) return sent;
        // The amount is fixed at 20, which matches one item at the price of 20 the test gives it;
        // change both together.
        const auto paid = send(path + "/payments", {{"method", "CASH"}, {"amount", 20}, {"clientRef", "till-p" + std::to_string(n)}});
        if (paid.status != 200 && paid.status != 201) return paid;
        return std::nullopt;
    }
    void loop() {
        // The flag is read only between rounds, so stop() waits for the round in hand to finish
        // and never leaves a bill half done. A failed round doesn't end the loop: the next one
        // starts with a new number.
        for (int n = 0; !stop_; ++n) {
            const auto failure = round(n);
            if (!failure) {
                ++rounds_;
                continue;
            }
            ++failed_;
            std::lock_guard lock(mutex_);
            last_failure_ = std::to_string(failure->status) + " " + failure->body;
        }
    }
    const Running& run_;
    std::int64_t item_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0}, failed_{0};
    mutable std::mutex mutex_;
    std::string last_failure_;
    std::thread thread_;
};

// The names of the program's threads (Linux keeps 15 bytes of each).
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code makes a process that can't be listed give no names instead of an exception. A
    // thread that ends between the listing and the reading of its name still counts, with an empty
    // name.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

std::string diagnosis_requests(int n) {
    PlainJson list = PlainJson::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", "diag-" + std::to_string(i)}, {"kind", "diagnose.run"}});
    return PlainJson{{"instructions", list}}.dump();
}

// A depth of 3 gives "[[[]]]": valid JSON whose only difficulty is its nesting. A depth of 200,000
// is just 400,000 bytes, so such a reply is deep without being huge.
std::string deep_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<PlainJson> items_in(const RelayRequest& checkin, const std::string& kind) {
    std::vector<PlainJson> out;
    const auto body = checkin.json();
    for (const auto& item : body.at("items"))
        if (item.at("kind") == kind) out.push_back(item);
    return out;
}

// Every part uses the same running program, so a crash or a lasting stall in an early part fails
// the later ones too. The relay's first recorded check-in is looked at only at the end.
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
    // The deep nesting sits once in a field beside the instructions and once inside an
    // instruction's data, at two depths each. The last answer holds a well-formed notice followed
    // by 150,000,000 blanks, so its size alone is the reason to refuse it.
    const std::vector<RelayAnswer> answers = {
        {200, R"({"instructions":[],"x":)" + deep_arrays(20'000) + "}"},
        {200, R"({"instructions":[{"id":"d1","kind":"notice.show","data":)" + deep_arrays(20'000) + "}]}"},
        {200, R"({"instructions":[],"x":)" + deep_arrays(200'000) + "}"},
        {200, R"({"instructions":[{"id":"d2","kind":"notice.show","data":)" + deep_arrays(200'000) + "}]}"},
        {200, R"({"instructions":[)" + notice + "]}", {}, 150'000'000},
    };
    // Each answer is scripted before the address is stored, because storing it sets off the
    // check-in that takes the answer. Waiting for check-in i + 1 before the next turn keeps
    // answers and check-ins paired.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        relay.script("/v1/checkin", answers[i]);
        run.check_in_with(relay);
        ASSERT_TRUE(run.until([&] { return relay.checkins().size() == i + 1; })) << run.program.errors();
    }
    // The relay records a check-in before it replies, so the loop above can end while the last
    // reply is still being read. The error therefore has to be waited for.
    ASSERT_TRUE(run.until([&] { return run.agent()["last_error"] == zelwyn::kReplyTooLarge; })) << run.agent().dump();
    EXPECT_EQ(run.agent()["state"], "offline");

    // The notice from the oversized reply again, this time without the blanks, shows that the
    // agent recovers and that the content was never the trouble.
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

    // Stopped before the counts are read so that they are final. They cover the whole stretch of
    // bad replies and the recovery after it.
    prober.stop();
    EXPECT_EQ(prober.missed(), 0);
    EXPECT_GT(prober.answered(), 0);

    // A reply asking for 2,000 diagnoses while the till goes round: the program's threads stay
    // few, one diagnosis runs for them all, and the till's rounds are answered throughout.
    const auto post = [&](const std::string& path, const PlainJson& body) {
        const auto res = http_json("POST", run.url(path), body.dump(), {run.cookie});
        EXPECT_TRUE(res.status == 200 || res.status == 201) << path << ": " << res.body;
        return res.body.empty() ? PlainJson() : PlainJson::parse(res.body);
    };
    // Looks the row up by name in the menu setup, as the answers to the posts are not used for
    // ids; 0 means no row has that name.
    const auto id_named = [&](const std::string& list, const std::string& name) {
        const auto setup = http_get(run.url("/api/menu/setup"), {run.cookie}).json();
        for (const auto& row : setup.at(list))
            if (row.at("name") == name) return row.at("id").get<std::int64_t>();
        return std::int64_t{0};
    };
    post("/api/menu/categories", {{"name", "Beer"}});
    post("/api/menu/items", {{"categoryId", id_named("categories", "Beer")}, {"name", "Star beer"}, {"price", 20}});
    const auto item = id_named("items", "Star beer");
    post("/api/shifts", {{"openingFloat", 0}});
    std::size_t threads_before = 0;
    // The highest of five samples, taken after the prober has stopped and before the till starts.
    // Threads the program adds for the till's requests thus count against the allowance below.
    for (int i = 0; i < 5; ++i) threads_before = std::max(threads_before, thread_names(run.program.pid()).size());
    Till till(run, item);
    // Waits for the first round's outcome, good or bad, so that a till that can't work at all
    // fails here with the answer it got, not later as if the diagnoses had caused it.
    ASSERT_TRUE(run.until([&] { return till.rounds() > 0 || till.failed() > 0; }));
    ASSERT_EQ(till.failed(), 0) << till.last_failure();
    const auto diagnoses_logged = [&] {
        std::size_t n = 0;
        for (const auto& e : http_get(run.url("/api/hub/help-log"), {run.cookie}).json())
            n += e.at("what") == "Diagnosis" ? 1 : 0;
        return n;
    };
    relay.script("/v1/checkin", {200, diagnosis_requests(2000)});
    // Counted before the address is stored, so the check-in that brings the 2,000 requests can be
    // told from the earlier ones.
    const auto checkins = relay.checkins().size();
    run.check_in_with(relay);
    std::size_t most_threads = 0;
    int rounds_at_reply = -1;
    ASSERT_TRUE(run.until([&] {
        const auto names = thread_names(run.program.pid());
        most_threads = std::max(most_threads, names.size());
        // Notes the till's count when the new check-in is first seen; -1 means not seen yet. If 7
        // rounds were done by then, the wait below needs at least 8, so a round has to finish
        // after the requests arrived.
        if (rounds_at_reply < 0 && relay.checkins().size() > checkins) rounds_at_reply = till.rounds();
        // The wait also needs the diagnosis to be logged and its thread to be gone. Until then
        // each pass samples the thread count, so the peak covers the whole run.
        return rounds_at_reply >= 0 && till.rounds() > rounds_at_reply && diagnoses_logged() > 0 &&
               std::ranges::count(names, "zelwyn-diagnosi") == 0;
    })) << "threads " << most_threads << ", rounds " << till.rounds() << ", failed " << till.failed() << ": " << till.last_failure();
    till.stop();
    EXPECT_EQ(till.failed(), 0) << till.last_failure();
    // The diagnosis' own thread and one for each of its nine checks, and a little room.
    EXPECT_LE(most_threads, threads_before + 12) << threads_before;
    // One entry in the help log for 2,000 requests shows that they were folded together and not
    // run in turn.
    EXPECT_EQ(diagnoses_logged(), 1u);

    // The ten errors were posted before the agent had an address, so they belong to the first
    // check-in. Filtering by target leaves out other errors the program may have reported by then.
    const auto errors = items_in(relay.checkins().at(0), "error");
    std::vector<PlainJson> tests;
    for (const auto& e : errors)
        if (e["data"]["target"] == "tapfold_lib::server::hub") tests.push_back(e["data"]);
    ASSERT_EQ(tests.size(), 1u) << relay.checkins().at(0).body.substr(0, 2000);
    EXPECT_EQ(tests[0]["message"], "test error from Settings \u2192 Zelwyn connection");
    EXPECT_EQ(tests[0]["screen"], "Zelwyn connection");
}

// Two runs are made to crash on one data directory, and a third, started without the drill, has to
// deliver both reports.
TEST(ProgramLink, AFatalSignalOnANamedThreadReachesTheMakerAtTheNextStart) {
    TempDir dir;
    const auto data = dir / "data";
    for (const std::string drill : {"segv", "overflow"}) {
        SCOPED_TRACE(drill);
        Running crash(data, {keyed_program(), {{"TAPFOLD_FAULT_DRILL", drill}}});
        // A result of -1 means the program was still running at the deadline, and 0 that it ended
        // normally; neither is a crash. Each run has to be over before the next opens the same
        // directory.
        const int code = crash.program.wait_for_exit(60'000);
        EXPECT_NE(code, -1) << "the drill didn't end the program";
        EXPECT_NE(code, 0);
    }
    // Read before the next start, because the file is expected to vanish once its reports have
    // gone out. The text also serves as the message if the count of crashes is wrong.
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
    // In the order of the drills, so the reports must arrive in the order of the crashes. The
    // address of the stack overflow isn't known beforehand, so that text stops after "0x".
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
        // The item carries the time of the crash, not that of the later start that sent it.
        EXPECT_EQ(crashes[i]["at"], report["at"]);
    }
    // The relay has the check-in before the agent has its reply, so the removal of the file is
    // waited for and not tested at once.
    EXPECT_TRUE(run.until([&] { return !fs::exists(data / "hub-agent-crash.json"); }));
}

}  // namespace
}  // namespace tapfold::test
