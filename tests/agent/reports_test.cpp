// Crash reports and error events on their way to the relay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "agent_fixture.hpp"
#include "files.hpp"
#include "reports.hpp"
#include "support/spawn.hpp"

namespace tapfold::test {
namespace {

// Picks the items of one kind out of a check-in's body, in the order they were sent. A body
// without an "items" list throws in at() and so fails the test, where an empty answer could pass
// for "nothing sent".
std::vector<nlohmann::json> items_of(const RelayRequest& checkin, const std::string& kind) {
    std::vector<nlohmann::json> out;
    // Held in a named variable so the array the loop walks lives as long as the loop.
    const auto body = checkin.json();
    for (const auto& item : body.at("items"))
        if (item.at("kind") == kind) out.push_back(item);
    return out;
}

// The crash drills run in a fresh start of this test program, with no thread of this one (nor
// a lock one of them held) carried over; the folder for the crash file is given in this variable.
constexpr const char* kDrillFolder = "TAPFOLD_CRASH_DRILL_FOLDER";

// Runs one CrashDrill test alone in a new process; how it ended (128 + signal when killed).
int run_crash_drill(const std::string& drill, const std::filesystem::path& dir) {
    // The drills are compiled into this very program, so the child is the same binary, found
    // through the link the kernel keeps to it.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The sharding variables have to go: with them the child could assign its single filtered test
    // to another shard, run nothing and end with 0.
    const auto pid = spawn({self, "--gtest_filter=CrashDrill." + drill},
                           {.descriptors = {{quiet, 1}},
                            .set_env = {{kDrillFolder, dir.string()}},
                            .unset_env = {"TAPFOLD_TEST_FOLDER", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"}});
    ::close(quiet);
    // A drill that is skipped or returns normally ends with a small status, which is why callers
    // ask for more than 128.
    return wait_for_child(pid);
}

// The exception leaves the thread's function, which ends in std::terminate, so join() never
// returns here. In an ordinary run the variable is unset and the drill is skipped.
TEST(CrashDrill, AThreadThrows) {
    const char* dir = std::getenv(kDrillFolder);
    if (!dir) GTEST_SKIP() << "run in a process of its own by the crash report tests";
    zelwyn::install_crash_hook(dir, "0.5.0");
    std::thread([] {
        pthread_setname_np(pthread_self(), "till-worker");
        // The blanks at both ends are deliberate: the report is expected to hold the text without
        // them.
        throw std::runtime_error("  the till fell over  ");
    }).join();
}

TEST(CrashDrill, TheMainThreadFaults) {
    const char* dir = std::getenv(kDrillFolder);
    if (!dir) GTEST_SKIP() << "run in a process of its own by the crash report tests";
    zelwyn::install_crash_hook(dir, "0.5.0");
    // The pointer is volatile so the compiler must really load it and store through it; a plain
    // null it could see through, and drop the store or replace it.
    int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Follows one crash all the way: the drill leaves a line in the crash file, the agent's first
// cycle sends it as a "crash" item and removes the file, and the second cycle has nothing left to
// send.
TEST_F(AgentTest, CrashInAThreadReachesTheRelayOnce) {
    const auto dir = data_dir();
    // The drill writes here before the agent has started, so the folder must already exist.
    std::filesystem::create_directories(dir);
    const auto crash_file = dir / zelwyn::kCrashFile;
    // The failing thread takes the process down; its report is left in the crash file.
    EXPECT_GT(run_crash_drill("AThreadThrows", dir), 128);
    const auto text = read_file(crash_file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Each report is one line of JSON, so the first one ends at the first newline.
    const auto report = nlohmann::json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(report.at("message"), "the till fell over");
    EXPECT_EQ(report.at("thread"), "till-worker");
    EXPECT_EQ(report.at("version"), "0.5.0");
    EXPECT_TRUE(report.at("at").get<std::string>().ends_with("+00:00"));
    // The offset changes with each build, so only the program's name and the form of the place are
    // compared.
    EXPECT_TRUE(report.at("location").get<std::string>().starts_with("tapfold_tests+0x")) << report;

    start();
    cycle();
    const auto crashes = items_of(relay.checkins().at(0), "crash");
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0].at("data").at("message"), "the till fell over");
    // The item carries the time of the crash, not the time it was forwarded.
    EXPECT_EQ(crashes[0].at("at"), report.at("at"));
    EXPECT_FALSE(std::filesystem::exists(crash_file));
    cycle();
    EXPECT_TRUE(items_of(relay.checkins().at(1), "crash").empty());
}

TEST_F(AgentTest, AFaultOnTheMainThreadIsReportedWithItsPlace) {
    const auto dir = data_dir();
    std::filesystem::create_directories(dir);
    EXPECT_GT(run_crash_drill("TheMainThreadFaults", dir), 128);
    const auto text = read_file(dir / zelwyn::kCrashFile);
    ASSERT_FALSE(text.empty());
    const auto report = nlohmann::json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(report.at("thread"), "main");
    // The drill stores through a null pointer, hence address 0x0; only the start of the message is
    // fixed here.
    EXPECT_TRUE(report.at("message").get<std::string>().starts_with("SIGSEGV: invalid memory access at 0x0")) << report;
    EXPECT_TRUE(report.at("location").get<std::string>().starts_with("tapfold_tests+0x")) << report;
}

// Covers two kinds of damage: a torn line followed by a good report, where just the good one is
// read, and a file with nothing readable, which is renamed rather than deleted.
TEST_F(AgentTest, CrashFileKeepsOnlyWhatWasNotForwarded) {
    start();
    const auto dir = data_dir();
    const auto crash_file = dir / zelwyn::kCrashFile;
    // A report cut short, then a whole one: the second still starts on a line of its own.
    std::ofstream(crash_file, std::ios::binary) << R"({"at":"2027-01-01T00:00:00+00:00","mess)";
    // The torn line has no newline at its end, so the append has to supply one first; otherwise
    // both would run together and neither could be parsed.
    zelwyn::append_crash_report(dir, "second", "till.cpp:12", std::nullopt, "0.5.0");
    const auto values = zelwyn::read_crash_file(dir);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].at("message"), "second");
    EXPECT_EQ(values[0].at("location"), "till.cpp:12");
    EXPECT_TRUE(values[0].at("thread").is_null());

    // Nothing readable at all: set aside, so new reports start a clean file.
    std::ofstream(crash_file, std::ios::binary | std::ios::trunc) << "garbage\n";
    cycle();
    EXPECT_FALSE(std::filesystem::exists(crash_file));
    EXPECT_EQ(read_file(dir / (std::string(zelwyn::kCrashFile) + ".bad")), "garbage\n");
}

TEST_F(AgentTest, TheSameErrorTenTimesMakesOneItem) {
    start();
    // The logger's name becomes the item's "target", which the loop below uses to pick out this
    // test's messages from others in the same check-in.
    auto logger = std::make_shared<spdlog::logger>("tapfold_lib::printing",
                                                   spdlog::sinks_init_list{zelwyn::error_report_layer()});
    for (int i = 0; i < 10; ++i) logger->error("the kitchen printer is offline");
    // Differs from the printer message, so it makes an item of its own, with the PIN and the
    // recovery code masked before it is sent.
    logger->error("PIN 4821 was wrong; recovery code ABCD-EFGH-JKLM-NPQR");
    logger->warn("only a warning");
    cycle();
    const auto checkin = relay.checkins().at(0);
    std::vector<std::string> messages;
    for (const auto& item : items_of(checkin, "error"))
        if (item.at("data").at("target") == "tapfold_lib::printing") messages.push_back(item.at("data").at("message"));
    EXPECT_EQ(messages, (std::vector<std::string>{"the kitchen printer is offline",
                                                  "PIN [hidden] was wrong; recovery code [hidden]"}));
    // Repeats still count though they make no item: 10 printer errors and 1 PIN error give 11.
    // Other errors logged meanwhile may add to it, so this is a lower bound.
    EXPECT_GE(checkin.json().at("heartbeat").at("errors_24h").get<int>(), 11);

    // An hour on, the same error is an item again.
    clock->advance(3600);
    logger->error("the kitchen printer is offline");
    cycle();
    EXPECT_EQ(items_of(relay.checkins().at(1), "error").size(), 1u);
}

// The event is reported while no agent is running, so it has to be held somewhere until start()
// and then show up in the outbox queue, with no cycle needed.
TEST_F(AgentTest, AnErrorBeforeTheAgentStartsIsKept) {
    zelwyn::report_error_event("tapfold_lib::db", "the database was slow to open", std::nullopt);
    start();
    bool kept = false;
    for (const auto& row : queued())
        kept |= row.kind == "error" && nlohmann::json::parse(row.data).at("message") == "the database was slow to open";
    EXPECT_TRUE(kept);
}

// Pins the edge of the window: an error exactly 86,400 seconds old still counts, and one second
// later it doesn't.
TEST_F(AgentTest, ErrorTimesOlderThanADayAreDropped) {
    start();
    zelwyn::record_error_event(*shared, "t", "one", std::nullopt);
    clock->advance(86'400);
    EXPECT_EQ(zelwyn::errors_last_24h(*shared), 1);
    clock->advance(1);
    EXPECT_EQ(zelwyn::errors_last_24h(*shared), 0);
}

}  // namespace
}  // namespace tapfold::test
