// The check-in cycle against the fake relay: registration, numbers, refusals, back-off and
// instructions.
#include <gtest/gtest.h>

#include "agent_fixture.hpp"
#include "wire.hpp"

namespace tapfold::test {
namespace {

// Throws when the body has no "seq", which fails the test.
std::uint64_t seq_of(const RelayRequest& r) { return r.json().at("seq").get<std::uint64_t>(); }

// One cycle does both steps: an install that is not registered yet registers and then checks in,
// which makes two requests.
TEST_F(AgentTest, RegistersThenChecksInWithNumberOne) {
    start();
    // start() runs no check-in thread, so nothing has been sent at this point.
    EXPECT_EQ(handle->agent_status().state, "never_connected");
    cycle();
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/register");
    const auto reg = requests[0].json();
    EXPECT_EQ(reg.at("product"), "tapfold");
    EXPECT_EQ(reg.at("site_name"), "The Blue Door");
    EXPECT_EQ(reg.at("public_key").get<std::string>().size(), 43u);
    // The registration brings the public key and is itself unsigned; the check-in that follows is
    // signed.
    EXPECT_TRUE(requests[0].signature.empty());
    EXPECT_EQ(requests[1].path, "/v1/checkin");
    EXPECT_EQ(seq_of(requests[1]), 1u);
    EXPECT_EQ(requests[1].install, reg.at("install_id"));
    // X-Install comes before X-Signature.
    const auto& order = requests[1].header_order;
    EXPECT_LT(std::ranges::find(order, "X-Install"), std::ranges::find(order, "X-Signature"));
    EXPECT_TRUE(relay.signatures_verify());

    const auto status = handle->agent_status();
    EXPECT_EQ(status.state, "connected");
    EXPECT_EQ(status.last_checkin, zelwyn::rfc3339(clock->unix_now()));
    // The test's clock stands still during a cycle, so the times can be compared exactly: 900 s is
    // the normal gap of 15 minutes.
    EXPECT_EQ(wait_left(), 900);
    // Registered once: the next cycle only checks in.
    cycle();
    EXPECT_EQ(relay.requests().size(), 3u);
    EXPECT_EQ(seq_of(relay.checkins().back()), 2u);
}

// A 409 tells the agent the last number the relay has seen. The agent resends once within the same
// cycle, under a higher number.
TEST_F(AgentTest, NumberConflictIsResentAboveTheRelaysNumber) {
    start();
    // Only the first check-in is scripted; the resend gets the relay's ordinary answer. Number 1
    // is refused with 500, so 501 follows.
    relay.script("/v1/checkin", {409, R"({"last_seq":500})"});
    cycle();
    auto checkins = relay.checkins();
    ASSERT_EQ(checkins.size(), 2u);
    EXPECT_EQ(seq_of(checkins[0]), 1u);
    EXPECT_EQ(seq_of(checkins[1]), 501u);
    EXPECT_EQ(handle->agent_status().state, "connected");
    EXPECT_TRUE(relay.signatures_verify());

    // Refused twice: the cycle fails and the number stays.
    relay.script("/v1/checkin", {409, R"({"last_seq":500})"});
    // Two refusals are needed to fail the cycle, as the first one is answered with a resend.
    relay.script("/v1/checkin", {409, R"({"last_seq":500})"});
    cycle();
    checkins = relay.checkins();
    ASSERT_EQ(checkins.size(), 4u);
    // The relay's 500 is now below the numbers already used, so the agent counts on from its own:
    // the resend is 503 and not 501 again.
    EXPECT_EQ(seq_of(checkins[3]), 503u);
    const auto status = handle->agent_status();
    EXPECT_EQ(status.state, "offline");
    EXPECT_EQ(status.last_error, "the post office keeps refusing the check-in number");
}

// A 401 ends the connection until someone reconnects: cycles send nothing and a manual check-in is
// refused.
TEST_F(AgentTest, RefusedInstallStaysDisconnectedUntilReconnect) {
    start();
    relay.script("/v1/checkin", {401, R"({"error":"this install was removed"})"});
    cycle();
    auto status = handle->agent_status();
    EXPECT_EQ(status.state, "disconnected");
    EXPECT_EQ(status.reason, "this install was removed");
    // 365 days in seconds, so no check-in falls due by itself in practice.
    EXPECT_EQ(wait_left(), 31'536'000);
    EXPECT_EQ(handle->check_in_now().error(), "press Reconnect first");

    cycle();
    EXPECT_EQ(relay.requests().size(), 2u);  // nothing sent while disconnected

    // Reconnecting sends nothing yet. It resets the state but keeps the last error until a
    // check-in succeeds.
    handle->reconnect_agent();
    status = handle->agent_status();
    EXPECT_EQ(status.state, "never_connected");
    EXPECT_EQ(status.last_error, "this install was removed");
    cycle();
    const auto requests = relay.requests();
    // Two requests from before and two new ones: the agent registers again instead of going on
    // with the refused install.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].path, "/v1/register");
    EXPECT_EQ(requests[3].path, "/v1/checkin");
    EXPECT_EQ(handle->agent_status().state, "connected");
}

// The wait doubles with each failure in a row, from 900 s up to a ceiling of 7200 s, which is why
// the fifth wait equals the fourth.
TEST_F(AgentTest, FailuresBackOff) {
    start();
    // The spaces around the error text are there to show that the agent trims it before reporting
    // it.
    for (int i = 0; i < 5; ++i) relay.script("/v1/checkin", {500, R"({"error":" the relay is down "})"});
    // Taken before the clock moves, because "since" has to stay at the first failure while later
    // ones follow.
    const auto first_failure = zelwyn::rfc3339(clock->unix_now());
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 5; ++i) {
        cycle();
        waits.push_back(wait_left());
        clock->advance(waits.back());
    }
    EXPECT_EQ(waits, (std::vector<std::int64_t>{900, 1800, 3600, 7200, 7200}));
    auto status = handle->agent_status();
    EXPECT_EQ(status.state, "offline");
    EXPECT_EQ(status.since, first_failure);
    EXPECT_EQ(status.last_error, "the relay is down");
    // No scripted answer is left, so this cycle succeeds. It clears the error and brings the wait
    // back to 900 s at once.
    cycle();
    status = handle->agent_status();
    EXPECT_EQ(status.state, "connected");
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(wait_left(), 900);
}

// The relay's retry_after is held between 1 and 3600 s, with 300 s when it is absent, and one
// second is added: 0 gives 2, none gives 301 and 100000 gives 3601.
TEST_F(AgentTest, RetryLaterWaitsTheClampedTimePlusOne) {
    start();
    struct Case {
        const char* body;
        std::int64_t wait;
    };
    // The cases share one agent, so each answer must set the wait anew and not add to the one
    // before.
    for (const auto& c : {Case{R"({"retry_after":0})", 2}, Case{"{}", 301}, Case{R"({"retry_after":100000})", 3601}}) {
        relay.script("/v1/checkin", {429, c.body});
        cycle();
        EXPECT_EQ(wait_left(), c.wait) << c.body;
    }
    EXPECT_EQ(handle->agent_status().state, "never_connected");  // a 429 changes no status
}

// The address is set before start(). A bad one counts as a failed cycle with the usual first wait.
TEST_F(AgentTest, BadAddressAndSwitchedOff) {
    host->url = "http://relay.example.com";
    start();
    cycle();
    EXPECT_EQ(handle->agent_status().last_error, "the post office address is not valid");
    EXPECT_EQ(wait_left(), 900);
    host->on = false;
    // Makes the next check-in due, so that it is the switch and not the wait that holds it back.
    clock->advance(900);
    cycle();
    EXPECT_EQ(handle->agent_status().state, "off");
    EXPECT_EQ(handle->check_in_now().error(), "Connect to Zelwyn is switched off");
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(AgentTest, ARedirectToPlainHttpIsNotFollowed) {
    start();
    // The redirect points back at the fake relay, so following it would show up as a second
    // request.
    relay.script("/v1/register", {307, "{}", {{"Location", relay.url() + "/v1/register"}}});
    cycle();
    EXPECT_EQ(relay.requests().size(), 1u);
    // Not followed: the redirect itself is the relay's answer, a failed registration.
    const auto status = handle->agent_status();
    EXPECT_EQ(status.state, "offline");
    // The body holds no error text, so the status code serves as the message.
    EXPECT_EQ(status.last_error, "HTTP 307");
}

// The three cycles receive the notice, report it done and show that it is not reported again.
TEST_F(AgentTest, NoticeReachesTheHostOnceAndIsReportedDone) {
    start();
    const auto notice = R"({"id":"n1","kind":"notice.show","data":{"text":"Card payments are down tonight"}})";
    // The same id comes twice in one answer, yet the host must see it once.
    relay.script("/v1/checkin", {200, std::string(R"({"instructions":[)") + notice + "," + notice + "]}"});
    cycle();
    cycle();
    cycle();
    const auto applied = host->applied();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].id, "n1");
    EXPECT_EQ(applied[0].data.at("text"), "Card payments are down tonight");
    const auto checkins = relay.checkins();
    ASSERT_EQ(checkins.size(), 3u);
    EXPECT_EQ(checkins[1].json().at("done"), nlohmann::json::array({"n1"}));
    EXPECT_EQ(checkins[2].json().at("done"), nlohmann::json::array());
}

// Four instructions in one answer: a valid interval, an interval without a value, a fix that is
// refused and an unknown kind.
TEST_F(AgentTest, InstructionsOfTheAgentItself) {
    start();
    relay.script("/v1/checkin",
                 {200, R"({"instructions":[{"id":"i1","kind":"checkin.interval","data":{"minutes":60}},)"
                       R"({"id":"i2","kind":"checkin.interval","data":{}},)"
                       R"({"id":"i3","kind":"fix.tidy_db","data":{"fix":"token"}},)"
                       R"({"id":"i4","kind":"who.knows"}]})"});
    cycle();
    // The new interval of 60 minutes already applies to the wait set by the cycle that received
    // it.
    EXPECT_EQ(wait_left(), 3600);
    cycle();
    const auto sent = relay.checkins().back().json();
    // Refused and unknown instructions are reported done as well. Only i2 and i3 leave an item; i4
    // leaves none.
    EXPECT_EQ(sent.at("done"), nlohmann::json::array({"i1", "i2", "i3", "i4"}));
    std::vector<std::string> kinds;
    for (const auto& item : sent.at("items")) kinds.push_back(item.at("kind"));
    // Stops the test on a mismatch, because the lines below index both items.
    ASSERT_EQ(kinds, (std::vector<std::string>{"error", "fix_result"}));
    EXPECT_EQ(sent.at("items")[0].at("data").at("message"), "checkin.interval refused: no interval given");
    const auto& refusal = sent.at("items")[1].at("data");
    EXPECT_EQ(refusal.at("refused"), "not_supported");
    EXPECT_EQ(refusal.at("summary"), "This app can't take fixes from Zelwyn");
    // The test host says yes to every fix, so its consent alone does not make the agent take one.
    EXPECT_FALSE(handle->takes_fix(zelwyn::FixKind::backup_now));
}

TEST_F(AgentTest, ManualCheckInWaitsForTheGap) {
    start();
    EXPECT_TRUE(handle->check_in_now());  // no check-in yet
    cycle();
    clock->advance(10);
    // The gap is 300 s and 10 have passed, which leaves 290; the message rounds that up to 5
    // minutes.
    EXPECT_EQ(handle->check_in_now().error(), "the last check-in was moments ago: try again in 5 minutes");
    EXPECT_EQ(handle->agent_status().check_in_now_in, 290u);
}

// The request goes into the outbox straight away, so the test reads it there without running a
// cycle.
TEST_F(AgentTest, HelpRequestCarriesRecentErrors) {
    start();
    // A message of nothing but spaces counts as empty.
    EXPECT_EQ(handle->ask_for_help("   ", std::nullopt).error(), "say what went wrong");
    zelwyn::record_error_event(*shared, "tapfold_lib::printing", "the kitchen printer is offline", std::nullopt);
    ASSERT_TRUE(handle->ask_for_help("The till is slow", std::string("orders")));
    const auto rows = queued();
    // Searched by kind, since the queue can hold other rows, such as the error recorded above.
    const auto help = std::ranges::find(rows, "help", &zelwyn::OutboxRow::kind);
    ASSERT_NE(help, rows.end());
    const auto data = nlohmann::json::parse(help->data);
    EXPECT_EQ(data.at("message"), "The till is slow");
    EXPECT_EQ(data.at("screen"), "orders");
    EXPECT_EQ(data.at("errors").size(), 1u);
}

TEST_F(AgentTest, LogsAreSentNewestFirst) {
    start();
    for (int i = 0; i < 3; ++i) zelwyn::record_error_event(*shared, "tapfold_lib::printing", "fault " + std::to_string(i), std::nullopt);
    // Zero days is raised to one, as the summary below shows.
    relay.script("/v1/checkin", {200, R"({"instructions":[{"id":"l1","kind":"logs.send","data":{"days":0}}]})"});
    cycle();
    std::optional<nlohmann::json> part;
    for (const auto& row : queued())
        if (row.kind == "fix_result") part = nlohmann::json::parse(row.data);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->at("instruction_id"), "l1");
    EXPECT_EQ(part->at("part"), 1);
    EXPECT_EQ(part->at("parts"), 1);
    EXPECT_EQ(part->at("cut"), false);
    EXPECT_EQ(part->at("summary"), "3 lines from the last 1 day");
    const auto& lines = part->at("lines");
    ASSERT_EQ(lines.size(), 3u);
    // Only the end of the line is compared. "fault 2" was recorded last and so comes first.
    EXPECT_TRUE(lines[0].get<std::string>().ends_with("tapfold_lib::printing: fault 2"));
    // Guards the call to back(), which must not be made on an empty list.
    ASSERT_FALSE(host->help().empty());
    EXPECT_EQ(host->help().back().what, "Logs sent");
}

// A spell of 1.5 minutes is 90 s with a check-in every 60 s. After the first 60 s only 30 remain,
// too few for another short wait, so the next check-in comes 930 s later.
TEST_F(AgentTest, FastModeShortensTheWaitUntilItEnds) {
    start();
    relay.script("/v1/checkin",
                 {200, R"({"instructions":[{"id":"f1","kind":"checkin.interval","data":{"for_minutes":1.5,"seconds":60}}]})"});
    cycle();
    EXPECT_EQ(wait_left(), 60);
    EXPECT_EQ(handle->agent_status().fast_until, zelwyn::rfc3339(clock->unix_now() + 90));
    clock->advance(60);
    EXPECT_TRUE(handle->check_in_now());  // the manual gap in fast mode is 60 s
    cycle();
    EXPECT_EQ(wait_left(), 30 + 900);  // the rest of the spell, then the normal gap
}

TEST(AgentInstructions, IntervalsAndSpellsAreRead) {
    struct Case {
        const char* data;
        std::optional<std::int64_t> seconds;
    };
    // Values are held between 300 and 86400 s, so 2 minutes become 300. A bare number is read as
    // minutes: 15 gives 900. Zero is not raised to the minimum; like a missing value it gives no
    // interval.
    for (const auto& c : {Case{R"({"minutes":2})", 300}, Case{R"({"seconds":100000})", 86400}, Case{"15", 900},
                          Case{R"({"minutes":0})", std::nullopt}, Case{"{}", std::nullopt}})
        EXPECT_EQ(zelwyn::parse_interval(nlohmann::json::parse(c.data)), c.seconds) << c.data;
    // Both values are out of range: 500 minutes are cut to 120, which is 7200 s, and 10 s are
    // raised to 60. The second argument is the present time, from which the end is counted.
    const auto spell = zelwyn::parse_fast_mode(nlohmann::json::parse(R"({"for_minutes":500,"seconds":10})"), 1000);
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->seconds, 60u);
    EXPECT_EQ(spell->until, 1000 + 7200);
    // A spell of zero length is no spell, even with a valid interval beside it.
    EXPECT_FALSE(zelwyn::parse_fast_mode(nlohmann::json::parse(R"({"for_minutes":0,"minutes":5})"), 1000));
}

// Runs the agent with its own thread and without the manual clock, so the results have to be
// waited for.
TEST(AgentThreads, RunningAgentChecksInWhenAskedAndStopsWithItsHandle) {
    TestDb db;
    FakeRelay relay;
    auto host = std::make_shared<TestHost>();
    host->url = relay.url();
    auto config = zelwyn::new_agent_config("tapfold", "0.5.0", db.dir.path() / "data");
    // Puts the first regular check-in an hour away, so the one seen here must come from
    // check_in_now.
    config.first_checkin_after = std::chrono::seconds(3600);
    auto agent = zelwyn::start_agent(config, host, std::make_shared<server::HubOutbox>(db.pool));
    ASSERT_TRUE(agent) << agent.error();
    ASSERT_TRUE((*agent)->check_in_now());
    EXPECT_TRUE(wait_until([&] { return relay.checkins().size() == 1; }));
    // Waited for separately, because the relay has the request before the agent has dealt with the
    // answer.
    EXPECT_TRUE(wait_until([&] { return (*agent)->agent_status().state == "connected"; }));
    agent->reset();  // joins the check-in thread
    // With the thread joined no further check-in can arrive, so the count is final.
    EXPECT_EQ(relay.checkins().size(), 1u);
}

}  // namespace
}  // namespace tapfold::test
