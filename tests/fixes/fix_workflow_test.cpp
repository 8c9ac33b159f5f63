// The fix workflow through its seams: refusals, waiting fixes and the Owner's answers, runs on
// their own threads, the help log, the fix state file and the staff-login reset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agent_text.hpp"
#include "fix_workflow.hpp"
#include "fixes/fix_support.hpp"
#include "log.hpp"
#include "support/log_capture.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tapfold::test {
namespace {

using zelwyn::FixAnswerChoice;
using PlainJson = nlohmann::json;

// Test harness: a FixWorkflow on a temporary folder whose clock, Host, Outbox and switches sit
// behind shared pointers. The seams capture those pointers by copy, not the Desk, so a fix still
// running on its own thread keeps what it uses alive, and a test can change a value after the desk
// is open.
struct Desk {
    explicit Desk(bool with_key = true) {
        auto seams = zelwyn::default_fix_seams();
        seams.data_dir = dir.path();
        if (with_key) seams.fix_key = fix_public_key();
        seams.install_id = kInstall;
        seams.host = host;
        // The time moves only when a test sets it, which is why deadlines can be compared to the
        // second and a run's "took" is exactly 0.
        seams.now = [clock = clock] { return clock->now.load(); };
        // Takes seams.now as it stands here, so the test clock has to be in place first.
        seams.queue_item = zelwyn::outbox_queue(outbox, seams.now);
        seams.check_in_now = [n = check_ins] { ++*n; };
        seams.wake = [] {};
        seams.rollback_offer = [r = rollback](const PlainJson&) { return *r; };
        // Kept before seams.spawn is replaced, since the wrapper below hands the body on to it.
        // The wrapper reads the switch on each call, so a test can make starts fail at any point.
        const auto real_spawn = seams.spawn;
        seams.spawn = [real_spawn, fails = spawn_fails](const std::string& name, std::function<void()> body) -> zelwyn::Outcome<void> {
            if (*fails) return std::unexpected(std::string("Resource temporarily unavailable"));
            return real_spawn(name, std::move(body));
        };
        // The member gets a copy before the local is moved away on the next line; reopen() needs
        // it to open a second desk on the same folder, clock and Outbox.
        this->seams = seams;
        desk = zelwyn::FixWorkflow::open(std::move(seams));
    }
    // A new start on the same folder: the state is read again from its file.
    void reopen() { desk = zelwyn::FixWorkflow::open(seams); }

    // Hands the desk a fix instruction carrying `token`.
    void send(const std::string& instruction_id, const std::string& kind, const std::string& token, PlainJson extra = PlainJson::object()) {
        // `extra` holds what the instruction itself says beside the signed token, such as a
        // rollback's "version"; the token is written last and wins over a "fix" member in it.
        PlainJson data = extra;
        data["fix"] = token;
        desk->take_fix_instruction({instruction_id, kind, data, std::nullopt});
    }
    std::string token(const std::string& id, const std::string& kind, PlainJson params = PlainJson::object()) {
        // Issued at the test clock's present time, so the token is in date unless the test moves
        // the clock afterwards.
        return make_token(id, kind, clock->now, std::move(params));
    }
    std::int64_t now() const { return clock->now; }
    std::vector<Item> results() { return outbox->of("fix_result"); }
    std::vector<Item> answers() { return outbox->of("fix_answer"); }

    TempDir dir;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<std::atomic<int>> check_ins = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<bool> spawn_fails = std::make_shared<bool>(false);
    std::shared_ptr<zelwyn::Outcome<zelwyn::OfferOutcome>> rollback =
        std::make_shared<zelwyn::Outcome<zelwyn::OfferOutcome>>(zelwyn::OfferOutcome{});
    zelwyn::FixSeams seams;
    std::shared_ptr<zelwyn::FixWorkflow> desk;
};

TEST(FixWorkflow, WithoutAKeyEveryFixAndResetIsRefused) {
    Desk d(false);
    // The token is properly signed, so the missing key is the one ground for refusing it.
    d.send("ins-1", "fix.tidy_db", d.token("fix-aaaaaaaa", "fix.tidy_db"));
    const auto results = d.results();
    ASSERT_EQ(results.size(), 1u);
    // The whole object is compared, so an added member would fail too. fix_id is null although the
    // token names a fix: with no key, nothing in the token is taken over into the result.
    EXPECT_EQ(results[0].data, (PlainJson{{"instruction_id", "ins-1"}, {"fix_id", nullptr}, {"kind", "fix.tidy_db"}, {"ok", false},
                                     {"refused", "not_supported"}, {"summary", "This app can't take fixes from Zelwyn"}}));
    EXPECT_TRUE(d.desk->snapshot().done.empty());
    EXPECT_EQ(d.desk->help_log().at(0).outcome, "not_supported");
    // A refusal asks for a check-in of its own instead of waiting for the next one.
    EXPECT_EQ(*d.check_ins, 1);
    EXPECT_EQ(d.desk->request_reset().error(), "This app can't take a staff login reset from Zelwyn");
}

// Each refusal goes to the maker under its code and into the help log under its true reason,
// which the owner reads as its headline: a fix the maker signed is never called unsigned.
TEST(FixWorkflow, RefusalsNameTheirReason) {
    Desk d;
    const auto tidy = d.token("fix-cccccccc", "fix.tidy_db");
    const auto rollback = d.token("fix-dddddddd", "update.rollback", {{"to", "0.4.2"}});
    // Signed over another fix's payload: the signature doesn't hold for this one.
    const auto unforged = d.token("fix-ffffffff", "fix.tidy_db");
    // The signature is what follows the last dot. This joins the payload of fix-ffffffff to the
    // signature of fix-cccccccc: both parts are well formed, but they don't belong together.
    const auto forged = unforged.substr(0, unforged.rfind('.')) + tidy.substr(tidy.rfind('.'));
    // One instruction and what must come of it. An empty `refused` means the fix is taken and no
    // result is queued; a null `fix_id` means the result must carry null.
    struct Case {
        std::string instruction_id, kind;
        std::optional<std::string> token;
        PlainJson extra;
        PlainJson fix_id;
        std::string refused, headline;
    };
    // The rows share one desk and depend on their order. ins-4 is a replay only because ins-3 was
    // taken. ins-5 asks for 0.4.3 under a token signed for 0.4.2 and doesn't use the fix up, so
    // ins-6 can still reach the Host check; ins-6 does use it up, so ins-7 is a replay.
    const std::vector<Case> cases = {
        {"ins-1", "fix.tidy_db", std::nullopt, PlainJson::object(), nullptr, "unsigned", "rejected"},
        {"ins-2", "fix.tidy_db", d.token("fix-bbbbbbbb", "fix.prune_backups", {{"keep", 9}}), PlainJson::object(), nullptr, "damaged", "wrong_kind"},
        {"ins-3", "fix.tidy_db", tidy, PlainJson::object(), nullptr, "", ""},  // taken: it waits
        {"ins-4", "fix.tidy_db", tidy, PlainJson::object(), nullptr, "alreadyDone", "replayed"},
        {"ins-5", "update.rollback", rollback, {{"version", "0.4.3"}}, nullptr, "damaged", "damaged"},
        {"ins-6", "update.rollback", rollback, {{"version", "0.4.2"}}, "fix-dddddddd", "not_supported", "not_supported"},
        {"ins-7", "update.rollback", rollback, {{"version", "0.4.2"}}, nullptr, "alreadyDone", "replayed"},
        {"ins-8", "fix.tidy_db", forged, PlainJson::object(), nullptr, "notOurs", "rejected"},
        {"ins-9", "fix.tidy_db", make_token("fix-gggggggg", "fix.tidy_db", d.now(), PlainJson::object(), "install-0002"),
         PlainJson::object(), nullptr, "otherInstall", "other_install"},
        {"ins-10", "fix.tidy_db", make_token("fix-hhhhhhhh", "fix.tidy_db", d.now() - 8 * 86'400), PlainJson::object(), nullptr,
         "outOfDate", "out_of_date"},
        {"ins-11", "fix.tidy_db", make_token("fix-iiiiiiii", "fix.tidy_db", d.now() + 8 * 86'400), PlainJson::object(), nullptr,
         "outOfDate", "out_of_date"},
        // A staff-login reset nobody at this PC asked for.
        {"ins-12", "fix.admin_recovery", d.token("fix-jjjjjjjj", "fix.admin_recovery", {{"code", "0123456789ABCDEF"}}),
         PlainJson::object(), "fix-jjjjjjjj", "other_request", "other_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instruction_id);
        // The Host can't roll back for ins-6 and ins-7 alone. ins-7 still expects "alreadyDone",
        // so the replay check has to come before the question of what the Host can do.
        d.host->rollback_possible = c.instruction_id != "ins-6" && c.instruction_id != "ins-7";
        const auto before = d.results().size();
        if (c.token) d.send(c.instruction_id, c.kind, *c.token, c.extra);
        else d.desk->take_fix_instruction({c.instruction_id, c.kind, PlainJson::object(), std::nullopt});
        // The help log runs newest first, so index 0 is the entry this row has just made.
        const auto entry = d.desk->help_log().at(0);
        if (c.refused.empty()) {
            EXPECT_EQ(d.results().size(), before);
            EXPECT_EQ(entry.outcome, "waiting");
            continue;
        }
        ASSERT_EQ(d.results().size(), before + 1);
        const auto r = d.results().back().data;
        EXPECT_EQ(r["instruction_id"], c.instruction_id);
        EXPECT_EQ(r["fix_id"], c.fix_id);
        EXPECT_EQ(r["refused"], c.refused);
        EXPECT_EQ(entry.outcome, c.headline);
        // The owner reads the same sentence the maker gets; only the code and the headline may
        // differ, as in ins-2 with "damaged" and "wrong_kind".
        EXPECT_EQ(entry.detail, r["summary"]);
        EXPECT_EQ(entry.fix_id.has_value(), !c.fix_id.is_null());
    }
    // Index 4 is ins-6, not ins-5: ins-3 was taken and left no result, so the list runs ins-1,
    // ins-2, ins-4, ins-5, ins-6.
    EXPECT_EQ(d.results()[4].data["summary"], "This app can't do that fix");
}

TEST(FixWorkflow, AllowLaterAndNo) {
    Desk d;
    d.send("ins-1", "fix.prune_backups", d.token("fix-prune001", "fix.prune_backups", {{"keep", 12}}));
    d.send("ins-2", "fix.tidy_db", d.token("fix-tidy0001", "fix.tidy_db"));
    d.send("ins-3", "fix.restart_server", d.token("fix-restart1", "fix.restart_server"));
    const auto listed = d.desk->list_waiting_fixes();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[0].due);
    EXPECT_EQ(listed[1].title, "Tidy the database");
    // The Host is told of each fix as it arrives, before anyone has answered.
    EXPECT_EQ(d.host->told(), (std::vector<std::string>{"fix-prune001", "fix-tidy0001", "fix-restart1"}));

    const auto start = d.now();
    // The spaces round the name are there to be trimmed: the answer below must carry plain "Ama".
    ASSERT_TRUE(d.desk->answer_fix("fix-tidy0001", FixAnswerChoice::later, "  Ama  "));
    ASSERT_TRUE(d.desk->answer_fix("fix-restart1", FixAnswerChoice::no, "Ama"));
    // An answer takes the fix off the waiting list, so a second one finds nothing and is an error,
    // not a silent repeat.
    EXPECT_EQ(d.desk->answer_fix("fix-restart1", FixAnswerChoice::no, "Ama").error(), "that request from Zelwyn is no longer waiting");
    ASSERT_TRUE(d.desk->answer_fix("fix-prune001", FixAnswerChoice::allow, "Ama"));
    // The fix's thread queues its result first and then writes the outcome into the help log.
    ASSERT_TRUE(eventually([&] {
        const auto log = d.desk->help_log();
        return !d.results().empty() && !log.empty() && log[0].outcome == "done";
    }));

    const auto answers = d.answers();
    // Answers are queued in the order they were given, not in the order the fixes came: tidy
    // first, then restart, then prune.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].data, (PlainJson{{"instruction_id", "ins-2"}, {"fix_id", "fix-tidy0001"}, {"kind", "fix.tidy_db"},
                                     {"answer", "snoozed"}, {"by", "Ama"}, {"ask_again_at", zelwyn::utc_text(start + 600)}}));
    EXPECT_EQ(answers[1].data["answer"], "refused");
    EXPECT_EQ(answers[2].data["answer"], "allowed");
    const auto result = d.results().at(0).data;
    EXPECT_EQ(result["fix_id"], "fix-prune001");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["summary"], d.host->outcome.summary);
    EXPECT_EQ(result["took"], 0);
    // The signed parameter has to reach the Host unchanged: 12 in the token, 12 in the run.
    EXPECT_EQ(d.host->runs().at(0).keep, 12);

    // The snoozed fix is asked about again 600 s later, once.
    auto remaining = d.desk->list_waiting_fixes();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_FALSE(remaining[0].due);
    // The nearest moment counts: the snooze ends at start + 600, well before the fix lapses at
    // start + 86,400.
    EXPECT_EQ(d.desk->next_fix_deadline(), start + 600);
    d.clock->now = start + 600;
    d.desk->tick_fixes();
    // The second tick at the same moment must stay silent. Three fixes were told on arrival and
    // one again after its snooze, which makes 4; a repeat would make 5.
    d.desk->tick_fixes();
    EXPECT_EQ(d.host->told().size(), 4u);
    EXPECT_TRUE(d.desk->list_waiting_fixes().at(0).due);
    EXPECT_EQ(d.desk->snapshot().waiting.at(0).snoozed, 1u);
    const auto log = d.desk->help_log();
    // Asking again adds no entry to the help log, so the finished prune fix is still the newest.
    EXPECT_EQ(log.at(0).outcome, "done");
    EXPECT_EQ(log.at(0).what, "Delete old backups");
}

TEST(FixWorkflow, AnUnansweredFixLapsesAfter24Hours) {
    Desk d;
    const auto start = d.now();
    d.send("ins-1", "fix.tidy_db", d.token("fix-tidy0001", "fix.tidy_db"));
    // One second short of 24 hours the fix still waits; at exactly 86,400 s it has lapsed, so the
    // limit itself is already too late.
    d.clock->now = start + 86'399;
    EXPECT_EQ(d.desk->list_waiting_fixes().size(), 1u);
    d.clock->now = start + 86'400;
    EXPECT_TRUE(d.desk->list_waiting_fixes().empty());
    EXPECT_FALSE(d.desk->answer_fix("fix-tidy0001", FixAnswerChoice::allow, "Ama"));
    // Reading the list only hides a lapsed fix. Its deadline stands, now due, until tick_fixes()
    // has told the maker and cleared it.
    EXPECT_EQ(d.desk->next_fix_deadline(), start + 86'400);
    d.desk->tick_fixes();
    ASSERT_EQ(d.answers().size(), 1u);
    // There is no "by" member, since nobody gave this answer.
    EXPECT_EQ(d.answers()[0].data, (PlainJson{{"instruction_id", "ins-1"}, {"fix_id", "fix-tidy0001"}, {"kind", "fix.tidy_db"}, {"answer", "expired"}}));
    EXPECT_EQ(d.desk->help_log().at(0).detail, "No answer in 24 hours");
    EXPECT_FALSE(d.desk->next_fix_deadline());
}

TEST(FixWorkflow, ABackupFixRunsAtOnceAndReportsItsRealOutcome) {
    Desk d;
    d.host->outcome = {"The backup failed", false};
    d.send("ins-1", "fix.backup_now", d.token("fix-backup01", "fix.backup_now"));
    // This kind doesn't wait for the Owner: it goes straight to a run, and the log gets an
    // "allowed" entry followed by the outcome.
    EXPECT_TRUE(d.desk->list_waiting_fixes().empty());
    ASSERT_TRUE(eventually([&] { return !d.results().empty(); }));
    const auto result = d.results()[0].data;
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["summary"], "The backup failed");
    // A second wait is needed because a queued result doesn't mean the run's log entry has been
    // written yet.
    ASSERT_TRUE(eventually([&] { return d.desk->help_log().size() == 2; }));
    EXPECT_EQ(d.desk->help_log()[1].outcome, "allowed");
    EXPECT_EQ(d.desk->help_log()[0].outcome, "failed");
}

// A run reports what the fix did, clipped to 200 characters, and the answer its giver's name,
// clipped to 40; a stored fix that no longer passes its checks (its file edited since) never
// reaches the Host.
TEST(FixWorkflow, RunsAreClippedAndAChangedStoredFixIsNotRun) {
    Desk d;
    d.host->outcome = {std::string(250, 's'), true};
    d.send("ins-1", "fix.tidy_db", d.token("fix-tidy0001", "fix.tidy_db"));
    d.send("ins-2", "fix.prune_backups", d.token("fix-prune001", "fix.prune_backups", {{"keep", 9}}));
    ASSERT_TRUE(d.desk->answer_fix("fix-tidy0001", FixAnswerChoice::allow, std::string(45, 'b')));
    // The limit counts the characters kept, and the ellipsis comes on top: 45 become 40 and the
    // mark. The answer is queued before answer_fix returns, so no wait is needed.
    EXPECT_EQ(d.answers().at(0).data["by"], std::string(40, 'b') + "…");
    ASSERT_TRUE(eventually([&] { return d.results().size() == 1; }));
    const std::string clipped = std::string(200, 's') + "…";
    EXPECT_EQ(d.results()[0].data["summary"], clipped);
    EXPECT_EQ(d.results()[0].data["took"], 0);
    // Waits for the run's last log entry before the state file is edited below. The log lives in
    // that same file, so a thread still writing could undo the edit.
    ASSERT_TRUE(eventually([&] { return d.desk->help_log().at(0).outcome == "done"; }));
    EXPECT_EQ(d.desk->help_log().at(0).detail, clipped);

    auto state = zelwyn::load_fix_state(d.dir.path());
    ASSERT_EQ(state.waiting.size(), 1u);
    // Changes only the stored parameter. The fix was taken with 9, so the 0 can be caught only by
    // checking again when it is run.
    state.waiting[0].params["keep"] = 0;
    ASSERT_TRUE(zelwyn::save_fix_state(d.dir.path(), state));
    d.reopen();
    // The answer itself succeeds; that the stored fix no longer holds shows up later, in its
    // result.
    ASSERT_TRUE(d.desk->answer_fix("fix-prune001", FixAnswerChoice::allow, "Ama"));
    ASSERT_TRUE(eventually([&] { return d.results().size() == 2; }));
    EXPECT_EQ(d.results()[1].data["ok"], false);
    EXPECT_EQ(d.results()[1].data["summary"], "The fix could not be read again");
    EXPECT_EQ(d.host->runs().size(), 1u);  // the tidy fix alone
}

TEST(FixWorkflow, AFixWhoseThreadCantStartIsReportedFailed) {
    Desk d;
    *d.spawn_fails = true;
    // Captures this logger's lines for the count at the end; the level is set to let warnings
    // through.
    LogCapture logs("zelwyn_agent::fixes");
    log::get("zelwyn_agent::fixes")->set_level(spdlog::level::warn);
    d.send("ins-1", "fix.backup_now", d.token("fix-backup01", "fix.backup_now"));
    // No wait here: the start fails on the calling thread, so the result is already queued when
    // send() returns.
    ASSERT_EQ(d.results().size(), 1u);
    EXPECT_EQ(d.results()[0].data["ok"], false);
    EXPECT_EQ(d.results()[0].data["summary"], "The fix couldn't start: Resource temporarily unavailable");
    EXPECT_EQ(d.desk->help_log()[0].outcome, "failed");
    EXPECT_EQ(logs.count("zelwyn agent: can't start a fix: Resource temporarily unavailable"), 1u);
}

TEST(FixWorkflow, ARollbackThatOnlyWithdrawsOrIsIgnoredIsNoSuccess) {
    Desk d;
    using K = zelwyn::OfferOutcome::Kind;
    // Each pair is what the rollback seam gives back and the result it must lead to. Only `taken`
    // counts as ok; for `ignored` the reason becomes part of the summary, and an error becomes the
    // summary itself.
    const std::vector<std::pair<zelwyn::Outcome<zelwyn::OfferOutcome>, PlainJson>> cases = {
        {zelwyn::OfferOutcome{K::taken, {}}, {{"ok", true}, {"summary", "Downloading 0.4.2: the owner installs it from the app"}}},
        {zelwyn::OfferOutcome{K::withdrawn, {}}, {{"ok", false}, {"summary", "0.4.2 is already running: the update that was waiting was dropped"}}},
        {zelwyn::OfferOutcome{K::ignored, "can't compare 0.4.2 with x"}, {{"ok", false}, {"summary", "Nothing to roll back: can't compare 0.4.2 with x"}}},
        {std::unexpected(std::string("the offer has no size")), {{"ok", false}, {"summary", "the offer has no size"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        *d.rollback = cases[i].first;
        // Every round needs an id of its own, because a fix that has been taken once is refused as
        // already done.
        const auto id = "fix-roll000" + std::to_string(i);
        d.send("ins-" + std::to_string(i), "update.rollback", d.token(id, "update.rollback", {{"to", "0.4.2"}}), {{"version", "0.4.2"}});
        ASSERT_TRUE(d.desk->answer_fix(id, FixAnswerChoice::allow, "Ama"));
        ASSERT_TRUE(eventually([&] { return d.results().size() == i + 1; }));
        const auto r = d.results()[i].data;
        EXPECT_EQ(r["ok"], cases[i].second["ok"]) << i;
        EXPECT_EQ(r["summary"], cases[i].second["summary"]) << i;
    }
}

TEST(FixWorkflow, TheHelpLogKeepsTheNewest300AndSurvivesARestart) {
    Desk d;
    // Details run from "0" to "300", one entry more than the log keeps. The oldest, "0", drops
    // out, which leaves "300" in front and "1" at the back.
    for (int i = 0; i < 301; ++i)
        d.desk->log_help_entry(d.desk->new_help_entry("logs.send", std::nullopt, "done", std::nullopt, std::to_string(i)));
    auto log = d.desk->help_log();
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front().detail, "300");
    EXPECT_EQ(log.back().detail, "1");
    EXPECT_EQ(log.front().what, "Logs sent");
    // The Host hears of all 301 entries; the limit of 300 applies to the kept log, not to what is
    // passed on.
    EXPECT_EQ(d.host->logged(), 301u);
    EXPECT_EQ(zelwyn::load_fix_state(d.dir.path()).log.size(), 300u);
    // The temporary file must be gone after a save, with only the finished state file left in the
    // folder.
    EXPECT_FALSE(std::filesystem::exists(d.dir / "hub-fixes.json.tmp"));
    // The owner's alone, like the identity file: it holds the staff-login reset code.
    struct stat st{};
    ASSERT_EQ(::stat((d.dir / "hub-fixes.json").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(FixStateFile, ABrokenFileIsSetAsideNotOverwritten) {
    TempDir dir;
    // Four ways to be unreadable: a member given twice, text after the end of the object, a
    // waiting fix without its required members, and text that isn't JSON at all.
    const std::vector<std::string> broken = {R"({"waiting": [], "waiting": []})", "{} trailing", R"({"waiting": [{"fix_id": "x"}]})", "not json"};
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        std::ofstream(dir / "hub-fixes.json") << text;
        LogCapture logs("zelwyn_agent::fixes");
        log::get("zelwyn_agent::fixes")->set_level(spdlog::level::warn);
        const auto state = zelwyn::load_fix_state(dir.path());
        EXPECT_TRUE(state.log.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "hub-fixes.json"));
        std::ifstream bad(dir / "hub-fixes.json.bad");
        // The folder is shared by all rounds, so this also shows that a newly broken file takes
        // the place of an earlier .bad file.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), text);
        EXPECT_EQ(logs.count("set aside as hub-fixes.json.bad"), 1u);
    }
    // Missing members take their empty values; absent snoozed and told read as 0 and false.
    const auto state = zelwyn::parse_fix_state(R"({"other": 1, "waiting": [{"fix_id": "f", "kind": "fix.tidy_db", "params": {},
        "install": "i", "issued": 1, "instruction_id": "n", "received_at": 1, "ask_at": 1, "expires_at": 9}],
        "log": [{"at": 1, "kind": "k", "what": "w", "outcome": "done", "by": null, "detail": ""}]})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->waiting.at(0).snoozed, 0u);
    EXPECT_FALSE(state->waiting.at(0).told);
    // A null "by" is read as absent and left out when the state is written again, not written back
    // as null.
    EXPECT_EQ(zelwyn::fix_state_text(*state).find("\"by\""), std::string::npos);
    EXPECT_TRUE(zelwyn::parse_fix_state("{}"));
}

TEST(StaffLoginReset, FromRequestToFinish) {
    Desk d;
    const auto first = d.desk->request_reset();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, "waiting");
    // 16 characters in groups of four with three dashes between them: 16 + 3 = 19.
    EXPECT_EQ(first->code.size(), 19u);
    // Asking again while a request waits gives back the same code and queues nothing new, hence
    // the single recovery_request below.
    EXPECT_EQ(d.desk->request_reset()->code, first->code);
    const auto asked = d.outbox->of("recovery_request");
    ASSERT_EQ(asked.size(), 1u);
    std::string code = first->code;
    std::erase(code, '-');
    // The item holds a hash of the code and not the code itself. The hash is taken without the
    // dashes, so they have to be removed before comparing.
    EXPECT_EQ(asked[0].data, (PlainJson{{"code_hash", zelwyn::code_hash(code)}, {"expires_at", d.now() + 86'400}}));
    EXPECT_EQ(d.desk->begin_reset_at_pc("Admin at the PC").error(), "Zelwyn hasn't sent the reset yet");

    // A reset for another code is refused but leaves the request open: the right one, sent next,
    // still makes it ready.
    d.send("ins-1", "fix.admin_recovery", d.token("fix-reset001", "fix.admin_recovery", {{"code", "0123456789ABCDEF"}}));
    EXPECT_EQ(d.results().at(0).data["refused"], "other_request");
    EXPECT_EQ(d.results().at(0).data["summary"], "That reset is for another request code");
    d.send("ins-2", "fix.admin_recovery", d.token("fix-reset002", "fix.admin_recovery", {{"code", code}}));
    EXPECT_EQ(d.desk->reset_request_view()->state, "ready");
    // The hour runs from the moment the reset arrives, not from when the code was requested.
    EXPECT_EQ(d.desk->reset_request_view()->until, d.now() + 3'600);

    const auto grant = d.desk->begin_reset_at_pc("Admin at the PC");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->fix_id, "fix-reset002");
    d.desk->finish_reset_at_pc(grant->fix_id, true);  // as the application keeps it
    EXPECT_EQ(d.answers().at(0).data, (PlainJson{{"instruction_id", "ins-2"}, {"fix_id", "fix-reset002"}, {"kind", "fix.admin_recovery"},
                                            {"answer", "allowed"}, {"by", "Admin at the PC"}}));
    // Index 1, because the refused ins-1 already left a result at index 0.
    EXPECT_EQ(d.results().at(1).data, (PlainJson{{"instruction_id", "ins-2"}, {"fix_id", "fix-reset002"}, {"kind", "fix.admin_recovery"},
                                            {"ok", true}, {"summary", "New password set at the PC, once"}}));
    EXPECT_EQ(d.desk->begin_reset_at_pc("Admin at the PC").error(), "This reset has been used already");
    EXPECT_EQ(d.desk->reset_request_view()->state, "used");
    // A new request after a used one makes a new code.
    EXPECT_NE(d.desk->request_reset()->code, first->code);
}

// The reset's clocks: a request code lasts 24 hours, a reset sent for it one hour, and each is
// used once; a lapse is told to the maker once.
TEST(StaffLoginReset, CodesAndResetsLapseAndAreUsedOnce) {
    Desk d;
    auto code_of = [](std::string grouped) {
        std::erase(grouped, '-');
        return grouped;
    };
    // Returns the newest result. A reset that is taken queues none, so the return value means
    // something only after a refusal; the accepted case below compares the number of results
    // instead.
    auto reset = [&](const std::string& id, const std::string& code) {
        d.send("ins-" + id, "fix.admin_recovery", d.token("fix-" + id, "fix.admin_recovery", {{"code", code}}));
        return d.results().back().data;
    };
    const auto old_code = code_of(d.desk->request_reset()->code);
    // Exactly 24 hours on, the code has expired already, and asking again makes a new one.
    d.clock->now += 86'400;
    EXPECT_EQ(reset("late0001", old_code)["summary"], "That request code has expired");
    EXPECT_EQ(d.desk->reset_request_view()->state, "expired");
    const auto code = code_of(d.desk->request_reset()->code);
    EXPECT_NE(code, old_code);

    const auto results = d.results().size();
    reset("ok000001", code);
    EXPECT_EQ(d.results().size(), results);  // taken: it waits at the PC
    // The same code under a new fix id: it is the code that is spent, so a fresh and properly
    // signed token doesn't help.
    EXPECT_EQ(reset("again001", code)["summary"], "That request code has been used already");

    d.clock->now += 3'600;
    d.desk->tick_fixes();
    // The second tick must not report the lapse again; one answer is expected in all.
    d.desk->tick_fixes();
    ASSERT_EQ(d.answers().size(), 1u);
    EXPECT_EQ(d.answers()[0].data, (PlainJson{{"instruction_id", "ins-ok000001"}, {"fix_id", "fix-ok000001"},
                                         {"kind", "fix.admin_recovery"}, {"answer", "expired"}}));
    EXPECT_EQ(d.desk->help_log().at(0).detail, "No new password set within the hour");
    EXPECT_EQ(d.desk->begin_reset_at_pc("Admin at the PC").error(), "This reset has expired: ask Zelwyn again");
    // Only an hour of this code's 24 has passed, but the lapsed reset ended it too, and the reason
    // is now "expired" where it was "used already" before.
    EXPECT_EQ(reset("late0002", code)["summary"], "That request code has expired");
}

// "Not now" at the PC: a request the maker hasn't answered just ends; a ready reset is refused
// to the maker under the person's name. A new PIN that couldn't be saved is reported, once.
TEST(StaffLoginReset, DecliningAndAFailedSave) {
    Desk d;
    d.desk->request_reset();
    d.desk->decline_reset_at_pc("Admin at the PC");
    // No reset had arrived, so there is no instruction to answer; the request just closes as
    // "used".
    EXPECT_TRUE(d.answers().empty());
    EXPECT_EQ(d.desk->reset_request_view()->state, "used");

    // Takes a new request to "ready". It relies on the earlier request being used up, since a
    // waiting one would return its old code. A failed ASSERT leaves only this lambda, not the
    // test.
    auto ready = [&](const std::string& id) {
        std::string code = d.desk->request_reset()->code;
        std::erase(code, '-');
        d.send("ins-" + id, "fix.admin_recovery", d.token("fix-" + id, "fix.admin_recovery", {{"code", code}}));
        ASSERT_EQ(d.desk->reset_request_view()->state, "ready");
    };
    ready("decl0001");
    d.desk->decline_reset_at_pc("Admin at the PC");
    EXPECT_EQ(d.answers().at(0).data, (PlainJson{{"instruction_id", "ins-decl0001"}, {"fix_id", "fix-decl0001"},
                                            {"kind", "fix.admin_recovery"}, {"answer", "refused"}, {"by", "Admin at the PC"}}));
    EXPECT_EQ(d.desk->help_log().at(0).outcome, "refused");
    EXPECT_EQ(d.desk->begin_reset_at_pc("Admin at the PC").error(), "This reset has been used already");

    ready("fail0001");
    const auto grant = d.desk->begin_reset_at_pc("Admin at the PC");
    ASSERT_TRUE(grant);
    // `false` says the new password wasn't saved. The maker gets a failed result, and the reset is
    // spent all the same: trying again takes a new request.
    d.desk->finish_reset_at_pc(grant->fix_id, false);
    EXPECT_EQ(d.results().back().data, (PlainJson{{"instruction_id", "ins-fail0001"}, {"fix_id", "fix-fail0001"},
                                             {"kind", "fix.admin_recovery"}, {"ok", false},
                                             {"summary", "The new password could not be set"}}));
    EXPECT_EQ(d.desk->help_log().at(0).outcome, "failed");
    EXPECT_EQ(d.desk->begin_reset_at_pc("Admin at the PC").error(), "This reset has been used already");
}

TEST(StaffLoginReset, TheCodeIsFixedByItsInputs) {
    const std::uint8_t random[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto code = zelwyn::make_reset_request_code(kInstall, random);
    // Same install and same random bytes, same code: nothing else, such as the time, may enter
    // into it.
    EXPECT_EQ(code, zelwyn::make_reset_request_code(kInstall, random));
    EXPECT_EQ(code.size(), 16u);
    EXPECT_EQ(code.find_first_of("ILOU"), std::string::npos);
    EXPECT_EQ(zelwyn::group_code("ABCDEFGHJKMNPQRS"), "ABCD-EFGH-JKMN-PQRS");
}

}  // namespace
}  // namespace tapfold::test
