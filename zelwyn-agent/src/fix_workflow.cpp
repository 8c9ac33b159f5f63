/*
 * Carries a signed fix from instruction to result, and runs the staff-login reset and the help log
 * beside it. take_fix_instruction checks the token, spends its id, and then runs the fix, hands it
 * to the reset or puts it in the waiting list, where answer_fix or tick_fixes takes it out. One
 * FixState under mutex_ holds everything, and changes are saved before the lock is let go. Queue
 * items, log entries, Host calls and wake-ups come after that, because log_help_entry takes the
 * same mutex.
 */
#include "fix_workflow.hpp"

#include <sodium.h>

#include <algorithm>
#include <thread>

#include "agent_logger.hpp"
#include "agent_text.hpp"
#include "run_threads.hpp"
#include "fix_desk.hpp"

namespace zelwyn {
namespace {

using Json = nlohmann::json;

// Seconds, like the other times here. The wait runs from the moment the fix arrives, and putting
// the question off doesn't lengthen it.
constexpr std::int64_t kWaitLimit = 86'400;
constexpr std::int64_t kSnooze = 600;
// An id must be kept for as long as its token could still pass the date check. With 7 days allowed
// either way, a token accepted 7 days before its issue time stays in date for 14 days, well inside
// this.
constexpr std::int64_t kDoneKept = 5'184'000;  // 60 days
constexpr std::int64_t kResetRequestLife = 86'400;
// Once the signed fix arrives, this hour replaces what is left of the request's day, whether that
// was longer or shorter.
constexpr std::int64_t kResetReadyFor = 3'600;
constexpr std::size_t kByLimit = 40;
constexpr std::size_t kKindLimit = 40;
constexpr std::size_t kDetailLimit = 200;
constexpr std::size_t kSummaryLimit = 200;
constexpr std::string_view kResetKind = "fix.admin_recovery";
// 32 characters, so five bits pick one. The set has to match check_reset_code, or a code made here
// would be refused when it comes back inside a fix.
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// What each fix does, in the order of the kinds; the titles are the agent's `fix_title`.
constexpr std::string_view kDescriptions[] = {
    "Full backup to the backups folder, then a test restore",
    "Keeps the newest backups and deletes the rest",
    "Backs up first, then compacts and rebuilds indexes",
    "Devices wait about a minute, then reconnect",
    "The owner reads the code to you; passwords are never sent",
    "Back to the version before, only when the database has not changed since",
};

Json null_or(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

FixView view_of(const WaitingFix& w, std::int64_t now) {
    FixView v;
    v.fix_id = w.fix_id;
    v.kind = w.kind;
    if (auto kind = parse_fix_kind(w.kind)) {
        v.title = fix_title(*kind);
        // Indexed by the kind's number, so a new kind needs its description at the same position
        // or this reads past the end.
        v.description = kDescriptions[static_cast<int>(*kind)];
    }
    v.params = w.params;
    v.received_at = w.received_at;
    v.ask_at = w.ask_at;
    v.expires_at = w.expires_at;
    v.is_reset = w.kind == kResetKind;
    // Becomes false again for ten minutes after the owner answers "later", as that moves ask_at
    // forward.
    v.due = now >= w.ask_at;
    return v;
}

// waiting and ready are the open states. The order is also that of the names in recovery_view,
// which are picked by number.
enum class ResetState { waiting, ready, used, expired };

// Use counts before any deadline, and ready_until counts before expires_at. A request made at
// 1,000 expires at 87,400; if its fix is accepted at 87,000 it is ready until 90,600, so at 88,000
// it is still ready.
ResetState reset_state(const RecoveryRequest& r, std::int64_t now) {
    if (r.used_at) return ResetState::used;
    if (r.ready_until) return now < *r.ready_until ? ResetState::ready : ResetState::expired;
    return now < r.expires_at ? ResetState::waiting : ResetState::expired;
}

RecoveryView recovery_view(const RecoveryRequest& r, std::int64_t now) {
    static constexpr std::string_view names[] = {"waiting", "ready", "used", "expired"};
    // The last value is the deadline that applies at this stage: the ready time once the fix has
    // come, the request's own expiry before that.
    return {group_code(r.code), std::string(names[static_cast<int>(reset_state(r, now))]),
            r.ready_until ? *r.ready_until : r.expires_at};
}

// A fix stored in the waiting list, read back as the token's checks would read it.
std::optional<FixPayload> reread_fix(const WaitingFix& w) {
    // The fix may have been read from the state file since it was accepted, so its kind and
    // parameters are checked again. If either fails there is no payload, and run_fix reports that
    // the fix could not be read again.
    const auto kind = parse_fix_kind(w.kind);
    if (!kind) return std::nullopt;
    const auto params = check_fix_params(*kind, w.params);
    if (!params) return std::nullopt;
    return FixPayload{w.fix_id, w.install, *kind, w.issued, *params};
}

// A refusal's line in the help log names its true reason: the owner reads it as the headline.
std::string_view refusal_outcome(std::string_view code) {
    if (code == "not_supported" || code == "badPublicKey") return "not_supported";
    if (code == "alreadyDone") return "replayed";
    if (code == "outOfDate") return "out_of_date";
    if (code == "otherInstall") return "other_install";
    if (code == "unknownKind") return "wrong_kind";
    // Returns the caller's own view, so that text has to last until new_help_entry has copied it.
    if (code == "newer" || code == "damaged" || code == "other_request") return code;
    return "rejected";  // unsigned, or not signed with the maker's key
}

// Entries about a signed fix (its wait, the owner's answer, its run) are the owner's record.
bool about_a_fix(const HelpEntry& e) { return e.fix_id.has_value(); }

// Keeps the newest entries up to the log's bound. The entries about fixes have a bound of their
// own, so entries the relay can ask for by the thousand (logs, diagnoses, refused instructions)
// push out only each other.
void trim_help_log(std::vector<HelpEntry>& log) {
    // The log is kept oldest first, so find_if gives the oldest entry of the chosen group. Entries
    // about fixes are dropped only while they exceed their own bound. Otherwise another entry must
    // exist to drop, which holds as long as kFixEntriesKept is not above kHelpLogLimit; a larger
    // value would make this erase the end iterator.
    while (log.size() > FixWorkflow::kHelpLogLimit) {
        const bool drop_fix = static_cast<std::size_t>(std::ranges::count_if(log, about_a_fix)) > FixWorkflow::kFixEntriesKept;
        log.erase(std::ranges::find_if(log, [&](const HelpEntry& e) { return about_a_fix(e) == drop_fix; }));
    }
}

}  // namespace

std::optional<FixAnswerChoice> fix_answer_choice(std::string_view text) {
    if (text == "allow") return FixAnswerChoice::allow;
    if (text == "later") return FixAnswerChoice::later;
    if (text == "no") return FixAnswerChoice::no;
    return std::nullopt;
}

// Tries the two kinds that aren't fixes, then the catalogue. Any other kind is shown as it came,
// cut to length, because refused instructions are logged too and their kind can be any text.
std::string help_what(std::string_view kind) {
    if (kind == "logs.send") return "Logs sent";
    if (kind == "diagnose.run") return "Diagnosis";
    if (auto fix = parse_fix_kind(kind)) return std::string(fix_title(*fix));
    return clip_text(kind, kKindLimit);
}

// Fills the text from the right, five bits a character, padding with zeros on the left and
// dropping bits that don't fit. With number 42 and count 3, the low five bits are 10, giving A,
// then 1, then 0: "01A".
std::string crockford_encode(unsigned __int128 number, int count) {
    std::string out(static_cast<std::size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kCrockford[static_cast<std::size_t>(number & 31)];
        number >>= 5;
    }
    return out;
}

// Hashes the install id, a zero byte and the random bytes, and keeps the first 10 bytes of the
// digest. Those 80 bits make exactly 16 characters of five bits each, with no padding. The zero
// byte marks where the id ends.
std::string make_reset_request_code(std::string_view install_id, const std::uint8_t (&random)[16]) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(install_id.data()), install_id.size());
    const unsigned char zero = 0;
    crypto_hash_sha256_update(&st, &zero, 1);
    crypto_hash_sha256_update(&st, random, 16);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    unsigned __int128 number = 0;
    for (int i = 0; i < 10; ++i) number = (number << 8) | digest[i];
    return crockford_encode(number, 16);
}

// Hashes the bare code. The form with dashes gives a different hash, so group_code must not be
// applied first.
std::string code_hash(std::string_view code) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(code.data()), code.size());
    return hex_lower(digest, sizeof digest);
}

// Puts a dash before every fourth character except the first: 0123456789ABCDEF becomes
// 0123-4567-89AB-CDEF. For display only, as the token check wants the bare code.
std::string group_code(std::string_view code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        out += code[i];
    }
    return out;
}

// Fills in the clocks, the thread starter and the random source. The caller adds the rest, and
// queue_item must be among it: it is called without a test, unlike host, wake and help_logged.
FixSeams default_fix_seams() {
    FixSeams s;
    s.now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // Measures how long a fix ran, so setting the PC's clock meanwhile doesn't change the result.
    s.mono_now = [] { return std::chrono::steady_clock::now(); };
    s.spawn = [](const std::string& name, std::function<void()> body) -> Outcome<void> {
        // The thread is detached, so nothing waits for it and its body must own what it uses. A
        // thread that can't be created throws here, and the caller gets that as an error it can
        // report.
        try {
            std::thread([name, body = std::move(body)] {
                prepare_agent_thread(name);
                body();
            }).detach();
            return {};
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    s.random = [](std::uint8_t* bytes, std::size_t n) {
        if (sodium_init() < 0) return false;
        randombytes_buf(bytes, n);
        return true;
    };
    return s;
}

std::function<void(std::string_view, const Json&)> outbox_queue(std::shared_ptr<Outbox> outbox,
                                                                 std::function<std::int64_t()> now) {
    // A failed push is logged and goes no further, so the calling step carries on without its
    // item. The time is taken when the item is pushed.
    return [outbox = std::move(outbox), now = std::move(now)](std::string_view kind, const Json& data) {
        // nlohmann's object keeps its keys sorted, so dump() is the compact, key-sorted form.
        if (auto pushed = outbox->push(kind, data.dump(), utc_text(now())); !pushed)
            agent_logger("zelwyn_agent::fixes")->warn("zelwyn agent: can't keep a {} item: {}", kind, pushed.error());
    };
}

// The state is loaded from the member's folder, as the parameter has already been moved from by
// then.
FixWorkflow::FixWorkflow(FixSeams seams) : seams_(std::move(seams)) { state_ = load_fix_state(seams_.data_dir); }

// The workflow has to be owned by a shared pointer, because start_fix_thread calls
// shared_from_this.
std::shared_ptr<FixWorkflow> FixWorkflow::open(FixSeams seams) { return std::shared_ptr<FixWorkflow>(new FixWorkflow(std::move(seams))); }

FixState FixWorkflow::snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
}

// Call with mutex_ held, since it reads the whole state. A failed save is only logged: the state
// in memory stands, and the next change writes it in full again.
void FixWorkflow::store_fix_state() {
    if (auto saved = save_fix_state(seams_.data_dir, state_); !saved)
        agent_logger("zelwyn_agent::fixes")->warn("zelwyn agent: can't save {}: {}", kFixStateFile, saved.error());
}

// Touches no shared state, so it needs no lock. It cuts the kind and the detail to length but not
// the name in by, which callers cut beforehand.
HelpEntry FixWorkflow::new_help_entry(std::string_view kind, std::optional<std::string> fix_id, std::string_view outcome,
                                  std::optional<std::string> by, std::string_view detail) {
    return HelpEntry{seams_.now(), clip_text(kind, kKindLimit), help_what(kind), std::move(fix_id), std::string(outcome),
                     std::move(by), clip_text(detail, kDetailLimit)};
}

// Takes mutex_ itself, so callers must have let it go. The entry is saved before anyone hears of
// it.
void FixWorkflow::log_help_entry(const HelpEntry& entry) {
    {
        std::lock_guard lock(mutex_);
        state_.log.push_back(entry);
        trim_help_log(state_.log);
        store_fix_state();
    }
    // When this callback is set it stands in for the Host, so an entry is announced once and not
    // twice.
    if (seams_.help_logged) seams_.help_logged(entry);
    else if (seams_.host) seams_.host->help_logged(entry);
}

std::vector<HelpEntry> FixWorkflow::help_log() {
    std::lock_guard lock(mutex_);
    return {state_.log.rbegin(), state_.log.rend()};
}

// Queues the refusal, logs it and checks in. The optional outcome changes only the log's word, not
// the code sent as refused. Refusals made before a token is accepted carry no fix id, so
// trim_help_log counts them among the other entries.
void FixWorkflow::refuse_fix(const Instruction& instruction, const std::optional<std::string>& fix_id, std::string_view code,
                         std::string_view summary, std::optional<std::string_view> outcome) {
    seams_.queue_item("fix_result", Json{{"instruction_id", instruction.id},
                                         {"fix_id", null_or(fix_id)},
                                         {"kind", instruction.kind},
                                         {"ok", false},
                                         {"refused", code},
                                         {"summary", summary}});
    log_help_entry(new_help_entry(instruction.kind, fix_id, outcome.value_or(refusal_outcome(code)), std::nullopt, summary));
    check_in();
}

void FixWorkflow::take_fix_instruction(const Instruction& instruction) {
    if (!seams_.fix_key) return refuse_fix(instruction, std::nullopt, "not_supported", "This app can't take fixes from Zelwyn");
    const auto& data = instruction.data;
    if (!data.is_object() || !data.contains("fix") || !data["fix"].is_string())
        return refuse_fix(instruction, std::nullopt, "unsigned", "A fix must be signed by Zelwyn on the main PC");
    const auto now = seams_.now();
    // Works on a copy of the done list so that the signature is checked without holding the lock.
    DoneList done;
    {
        std::lock_guard lock(mutex_);
        done = state_.done;
    }
    auto checked = check_fix_instruction(data["fix"].get_ref<const std::string&>(), *seams_.fix_key, seams_.install_id, now, done);
    if (auto* verdict = std::get_if<FixVerdict>(&checked))
        return refuse_fix(instruction, std::nullopt, verdict_name(*verdict), verdict_text(*verdict));
    const auto fix = std::get<FixPayload>(std::move(checked));
    // The kind and version beside the token are outside its signature, so they must agree with
    // what was signed. The rollback later acts on this unsigned data; without the comparison it
    // could be offered a version the token doesn't name.
    const bool same_kind = instruction.kind == fix_kind_text(fix.kind);
    const bool rollback_matches = fix.kind != FixKind::update_rollback ||
                                  (data.contains("version") && data["version"].is_string() && fix.params.to &&
                                   data["version"].get_ref<const std::string&>() == *fix.params.to);
    // Both mismatches go out as damaged. In the log a wrong kind reads as wrong_kind, while a
    // wrong version keeps the usual word for damaged.
    if (!same_kind || !rollback_matches)
        return refuse_fix(instruction, std::nullopt, "damaged", verdict_text(FixVerdict::damaged),
                          same_kind ? std::nullopt : std::optional<std::string_view>("wrong_kind"));
    {
        std::lock_guard lock(mutex_);
        auto& list = state_.done;
        // Spends the id and saves it before anything runs, so a restart in the middle doesn't let
        // the same token in again. This also comes before the check of what the app can do, so a
        // fix it can't do is spent as well. Ids past their keeping time are cleared on the way.
        std::erase_if(list, [&](const auto& d) { return now - d.second > kDoneKept; });
        if (std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.first == fix.id; }))
            list.emplace_back(fix.id, now);
        store_fix_state();
    }
    // A rollback also needs the updater's offer call. The Host pointer is tested before it is
    // used, so an agent without a Host refuses here.
    const bool possible = (fix.kind != FixKind::update_rollback || seams_.rollback_offer) && seams_.host &&
                          seams_.host->can_do_fix(fix.kind);
    if (!possible) return refuse_fix(instruction, fix.id, "not_supported", "This app can't do that fix");
    // A reset stays out of the waiting list: it answers a request already made at this PC and
    // lives in state_.recovery.
    if (fix.kind == FixKind::admin_recovery) return accept_reset_fix(instruction, fix);

    // The values follow the order of WaitingFix's members. ask_at is now and told is false, so the
    // tick at the end of this method announces the fix at once; a fix taken at 10,000 expires at
    // 96,400.
    WaitingFix waiting{fix.id,         std::string(fix_kind_text(fix.kind)), fix_params_json(fix.params), fix.install,
                       fix.issued,     instruction.id,                         data,                         now,
                       now,            now + kWaitLimit,                       0,                            false};
    // The one kind that runs without an answer. It skips the waiting list, so it can't be answered
    // or expire.
    if (fix.kind == FixKind::backup_now) {
        log_help_entry(new_help_entry(waiting.kind, fix.id, "allowed", std::nullopt, "Runs without asking"));
        return start_fix_thread(std::move(waiting));
    }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(state_.waiting, [&](const WaitingFix& w) { return w.fix_id == waiting.fix_id; });
        state_.waiting.push_back(waiting);
        store_fix_state();
    }
    log_help_entry(new_help_entry(waiting.kind, fix.id, "waiting", std::nullopt,
                                  "Waiting for the Owner's or Admin's answer (24 hours)"));
    // Ticks straight away so that the Host hears of the fix now and not at the next timer.
    tick_fixes();
}

std::vector<FixView> FixWorkflow::list_waiting_fixes() {
    std::lock_guard lock(mutex_);
    const auto now = seams_.now();
    std::vector<FixView> out;
    // Leaves out fixes that have expired but haven't been cleared by a tick yet, as answer_fix
    // would refuse them.
    for (const auto& w : state_.waiting)
        if (now < w.expires_at) out.push_back(view_of(w, now));
    return out;
}

// Finds the fix and removes it under one lock, so of two answers given at the same moment one gets
// the fix and the other is told it is no longer waiting. The queue item, the log entry and the run
// use a copy taken before the lock is let go.
Outcome<void> FixWorkflow::answer_fix(std::string_view fix_id, FixAnswerChoice answer, std::string_view by_text) {
    const std::string by = clip_text(by_text, kByLimit);
    WaitingFix fix;
    std::string answer_text;
    {
        std::lock_guard lock(mutex_);
        const auto now = seams_.now();
        auto it = std::find_if(state_.waiting.begin(), state_.waiting.end(),
                               [&](const WaitingFix& w) { return w.fix_id == fix_id && now < w.expires_at; });
        if (it == state_.waiting.end()) return std::unexpected(std::string("that request from Zelwyn is no longer waiting"));
        if (answer == FixAnswerChoice::later) {
            // An answer at 5,000 asks again at 5,600. Clearing told makes tick_fixes announce it
            // again and next_fix_deadline count that time. expires_at stays as it was.
            it->ask_at = now + kSnooze;
            it->snoozed += 1;
            it->told = false;
            fix = *it;
            answer_text = "snoozed";
        } else {
            // Copied first, because erasing the entry invalidates the iterator.
            fix = *it;
            state_.waiting.erase(it);
            answer_text = answer == FixAnswerChoice::allow ? "allowed" : "refused";
        }
        store_fix_state();
    }
    // The check-in loop works out its next wake-up again; it takes its own lock, not ours.
    if (seams_.wake) seams_.wake();
    Json item{{"instruction_id", fix.instruction_id}, {"fix_id", fix.fix_id}, {"kind", fix.kind}, {"answer", answer_text}, {"by", by}};
    std::string detail;
    if (answer == FixAnswerChoice::later) {
        item["ask_again_at"] = utc_text(fix.ask_at);
        detail = by + " chose In 10 minutes: asked again at " + utc_text(fix.ask_at);
    } else {
        detail = (answer == FixAnswerChoice::allow ? "Allowed by " : "Refused by ") + by;
    }
    seams_.queue_item("fix_answer", item);
    log_help_entry(new_help_entry(fix.kind, fix.fix_id, answer_text, by, detail));
    // An allowed fix checks in when its run ends, so the result goes with it; a refusal or a delay
    // is sent now.
    if (answer == FixAnswerChoice::allow) start_fix_thread(std::move(fix));
    else check_in();
    return {};
}

// Gathers what has come due under the lock and marks it in the state, then reports from copies
// once the lock is free. The marks are saved first, so a later tick or a restart doesn't report
// the same thing again.
void FixWorkflow::tick_fixes() {
    std::vector<WaitingFix> lapsed;
    std::vector<WaitingFix> to_tell;
    std::optional<RecoveryRequest> reset_lapsed;
    const auto now = seams_.now();
    {
        std::lock_guard lock(mutex_);
        std::vector<WaitingFix> still;
        // A fix counts as expired from the very second of expires_at, the same edge that
        // answer_fix uses, so it can't be both answered and expired.
        for (auto& w : state_.waiting) (now < w.expires_at ? still : lapsed).push_back(std::move(w));
        state_.waiting = std::move(still);
        for (auto& w : state_.waiting) {
            // One announcement for each time of asking: told stays set until the owner chooses
            // "later".
            if (!w.told && w.ask_at <= now) {
                w.told = true;
                to_tell.push_back(w);
            }
        }
        auto& r = state_.recovery;
        // Covers a reset that was ready and went unused. A request that ran out before its fix
        // came is left as it is, with nothing sent.
        if (r && r->ready_until && *r->ready_until <= now && !r->used_at && !r->expiry_told) {
            r->expiry_told = true;
            reset_lapsed = *r;
        }
        // A tick that finds nothing due doesn't write the file.
        if (!lapsed.empty() || !to_tell.empty() || reset_lapsed) store_fix_state();
    }
    if (reset_lapsed) {
        seams_.queue_item("fix_answer", Json{{"instruction_id", null_or(reset_lapsed->instruction_id)},
                                             {"fix_id", null_or(reset_lapsed->fix_id)},
                                             {"kind", kResetKind},
                                             {"answer", "expired"}});
        log_help_entry(new_help_entry(kResetKind, reset_lapsed->fix_id, "expired", std::nullopt,
                                      "No new password set within the hour"));
        check_in();
    }
    for (const auto& w : lapsed) {
        seams_.queue_item("fix_answer", Json{{"instruction_id", w.instruction_id}, {"fix_id", w.fix_id}, {"kind", w.kind}, {"answer", "expired"}});
        // Adding half an hour rounds to the nearest hour: a wait of 86,400 seconds gives 88,200 /
        // 3,600, which is 24 in whole hours.
        const auto hours = (w.expires_at - w.received_at + 1'800) / 3'600;
        log_help_entry(new_help_entry(w.kind, w.fix_id, "expired", std::nullopt,
                                      "No answer in " + std::to_string(hours) + (hours == 1 ? " hour" : " hours")));
    }
    if (seams_.host)
        for (const auto& w : to_tell) seams_.host->fix_waiting(view_of(w, now));
    // One check-in covers all the expired fixes queued above.
    if (!lapsed.empty()) check_in();
}

// Has to count the same things tick_fixes clears. A deadline that a tick leaves standing would
// stay in the past and make the timer due again at once. So a fix already announced counts only by
// its expiry, and a reset only while it is ready, unused and not yet reported.
std::optional<std::int64_t> FixWorkflow::next_fix_deadline() {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> soonest;
    auto consider = [&](std::int64_t t) { soonest = soonest ? std::min(*soonest, t) : t; };
    for (const auto& w : state_.waiting) {
        consider(w.expires_at);
        if (!w.told) consider(w.ask_at);
    }
    const auto& r = state_.recovery;
    if (r && r->ready_until && !r->used_at && !r->expiry_told) consider(*r->ready_until);
    return soonest;
}

// Holding self keeps the workflow alive until the detached thread ends. The fix is captured as a
// copy because the failure path below still needs it.
void FixWorkflow::start_fix_thread(WaitingFix fix) {
    auto self = shared_from_this();
    auto spawned = seams_.spawn("zelwyn-fix", [self, fix] { self->run_fix(fix, self->seams_.mono_now()); });
    if (spawned) return;
    agent_logger("zelwyn_agent::fixes")->warn("zelwyn agent: can't start a fix: {}", spawned.error());
    // The fix's id is already spent, so the maker hears that it never ran.
    const std::string summary = clip_text("The fix couldn't start: " + spawned.error(), kSummaryLimit);
    seams_.queue_item("fix_result", Json{{"instruction_id", fix.instruction_id}, {"fix_id", fix.fix_id}, {"kind", fix.kind},
                                         {"ok", false}, {"summary", summary}, {"took", 0}});
    log_help_entry(new_help_entry(fix.kind, fix.fix_id, "failed", std::nullopt, summary));
    check_in();
}

// Runs on the fix's own thread without the lock, so other calls go on meanwhile. The first outcome
// stands if the fix can't be read back or there is nobody to run it.
void FixWorkflow::run_fix(const WaitingFix& fix, std::chrono::steady_clock::time_point started) {
    FixOutcome outcome{"The fix could not be read again", false};
    if (const auto payload = reread_fix(fix)) {
        if (payload->kind == FixKind::update_rollback && seams_.rollback_offer) {
            // A rollback goes to the updater with the instruction's original data, not to the
            // Host. Success here means that the download was taken up; installing it is a separate
            // step for the owner.
            auto offered = seams_.rollback_offer(fix.data);
            const std::string version = fix.data.contains("version") && fix.data["version"].is_string()
                                            ? fix.data["version"].get<std::string>() : std::string();
            if (!offered) outcome = {offered.error(), false};
            else if (offered->kind == OfferOutcome::Kind::taken)
                outcome = {"Downloading " + version + ": the owner installs it from the app", true};
            else if (offered->kind == OfferOutcome::Kind::withdrawn)
                outcome = {version + " is already running: the update that was waiting was dropped", false};
            else
                outcome = {"Nothing to roll back: " + offered->text, false};
        } else if (seams_.host) {
            outcome = seams_.host->run_fix(host_fix(*payload));
        }
    }
    const std::string summary = clip_text(outcome.summary, kSummaryLimit);
    // Whole seconds with the rest cut off, so 2.9 seconds is reported as 2.
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(seams_.mono_now() - started).count();
    seams_.queue_item("fix_result", Json{{"instruction_id", fix.instruction_id}, {"fix_id", fix.fix_id}, {"kind", fix.kind},
                                         {"ok", outcome.ok}, {"summary", summary}, {"took", took}});
    log_help_entry(new_help_entry(fix.kind, fix.fix_id, outcome.ok ? "done" : "failed", std::nullopt, summary));
    check_in();
}

// ---- The staff-login reset

Outcome<RecoveryView> FixWorkflow::request_reset() {
    if (!seams_.fix_key || !seams_.host || !seams_.host->can_do_fix(FixKind::admin_recovery))
        return std::unexpected(std::string("This app can't take a staff login reset from Zelwyn"));
    const auto now = seams_.now();
    RecoveryRequest made;
    {
        std::lock_guard lock(mutex_);
        // An open request is given back as it is, so asking again doesn't replace a code that may
        // already have been read out. A used or expired one is replaced.
        if (const auto& r = state_.recovery) {
            const auto st = reset_state(*r, now);
            if (st == ResetState::waiting || st == ResetState::ready) return recovery_view(*r, now);
        }
        // The code is made under the same lock as the test above, so two calls at once can't each
        // make one.
        std::uint8_t random[16];
        // No code is made without its random bytes.
        if (!seams_.random || !seams_.random(random, sizeof random))
            return std::unexpected(std::string("This PC couldn't make a request code: try again"));
        made.code = make_reset_request_code(seams_.install_id, random);
        made.made_at = now;
        made.expires_at = now + kResetRequestLife;
        state_.recovery = made;
        store_fix_state();
    }
    // The queue carries the hash of the code and its expiry, not the code itself. The code comes
    // back inside the signed fix and is compared in accept_reset_fix.
    seams_.queue_item("recovery_request", Json{{"code_hash", code_hash(made.code)}, {"expires_at", made.expires_at}});
    log_help_entry(new_help_entry(kResetKind, std::nullopt, "waiting", std::nullopt, "Asked for at the sign-in page: request code shown"));
    check_in();
    return recovery_view(made, now);
}

// Ties a signed reset to the request made on this PC and opens it for an hour. The fix's id is
// spent by now, so a refusal here is final for that token. Refusals are worded under the lock and
// sent after it.
void FixWorkflow::accept_reset_fix(const Instruction& instruction, const FixPayload& fix) {
    std::optional<std::string> refusal;
    RecoveryView view;
    {
        std::lock_guard lock(mutex_);
        const auto now = seams_.now();
        auto& r = state_.recovery;
        // The code is compared before the request's age or use, so those reasons are given only
        // for the right code. A second fix for a request that is already ready is treated as used.
        if (!r) refusal = "No staff login reset was asked for on this PC";
        else if (!fix.params.code || *fix.params.code != r->code) refusal = "That reset is for another request code";
        else if (r->used_at) refusal = "That request code has been used already";
        else if (r->ready_until && now < *r->ready_until) refusal = "That request code has been used already";
        else if (r->ready_until) refusal = "That request code has expired";
        else if (now >= r->expires_at) refusal = "That request code has expired";
        else {
            // Both ids are kept for the answer and the result that follow. A fix accepted at
            // 10,000 makes the reset ready until 13,600.
            r->fix_id = fix.id;
            r->instruction_id = instruction.id;
            r->ready_until = now + kResetReadyFor;
            view = recovery_view(*r, now);
        }
        store_fix_state();
    }
    if (refusal) return refuse_fix(instruction, fix.id, "other_request", *refusal);
    log_help_entry(new_help_entry(instruction.kind, fix.id, "waiting", std::nullopt, "Ready at the sign-in page for 1 hour, once"));
    if (seams_.host) seams_.host->reset_ready(view);
    // The timer has a new deadline, the end of the ready hour, and must work out its wake-up
    // again.
    if (seams_.wake) seams_.wake();
}

std::optional<RecoveryView> FixWorkflow::reset_request_view() {
    std::lock_guard lock(mutex_);
    if (!state_.recovery) return std::nullopt;
    return recovery_view(*state_.recovery, seams_.now());
}

// Hands out the reset once. The caller sets the password and then passes the grant to
// finish_reset_at_pc, which reports the result and checks in; this method only queues the answer.
Outcome<ResetGrant> FixWorkflow::begin_reset_at_pc(std::string_view by_text) {
    const std::string by = clip_text(by_text, kByLimit);
    ResetGrant grant;
    {
        std::lock_guard lock(mutex_);
        const auto now = seams_.now();
        auto& r = state_.recovery;
        if (!r) return std::unexpected(std::string("No staff login reset was asked for"));
        if (r->used_at) return std::unexpected(std::string("This reset has been used already"));
        // These three tests separate a ready hour that has passed, a fix still to come, and a
        // request that ran out before its fix came. Past them, the reset is ready and in time.
        if (r->ready_until && now >= *r->ready_until) return std::unexpected(std::string("This reset has expired: ask Zelwyn again"));
        if (!r->ready_until && now < r->expires_at) return std::unexpected(std::string("Zelwyn hasn't sent the reset yet"));
        if (!r->ready_until) return std::unexpected(std::string("This reset has expired: ask Zelwyn again"));
        // Marked used and saved before the password is set, so neither a second call nor a restart
        // can take the same reset again.
        r->used_at = now;
        grant = {r->fix_id.value_or(""), r->instruction_id.value_or("")};
        store_fix_state();
    }
    seams_.queue_item("fix_answer", Json{{"instruction_id", grant.instruction_id}, {"fix_id", grant.fix_id},
                                         {"kind", kResetKind}, {"answer", "allowed"}, {"by", by}});
    log_help_entry(new_help_entry(kResetKind, grant.fix_id, "allowed", by, "New password being set at the PC"));
    return grant;
}

// Reports what came of a grant. It leaves used_at set even when ok is false, so another try needs
// a new request and a new fix.
void FixWorkflow::finish_reset_at_pc(const ResetGrant& grant, bool ok) {
    const std::string summary = ok ? "New password set at the PC, once" : "The new password could not be set";
    seams_.queue_item("fix_result", Json{{"instruction_id", grant.instruction_id}, {"fix_id", grant.fix_id},
                                         {"kind", kResetKind}, {"ok", ok}, {"summary", summary}});
    log_help_entry(new_help_entry(kResetKind, grant.fix_id, ok ? "done" : "failed", std::nullopt, summary));
    check_in();
}

// For a caller that kept only the fix id. The instruction id is looked up in the current request
// and stays empty if that request belongs to another fix. The lock ends before the other overload
// runs, as that one writes to the log.
void FixWorkflow::finish_reset_at_pc(std::string_view fix_id, bool ok) {
    ResetGrant grant{std::string(fix_id), {}};
    {
        std::lock_guard lock(mutex_);
        if (const auto& r = state_.recovery; r && r->fix_id == fix_id) grant.instruction_id = r->instruction_id.value_or("");
    }
    finish_reset_at_pc(grant, ok);
}

// Closes an open request by marking it used, so its code can no longer be accepted or begun. A
// request that is already used or expired is left alone.
void FixWorkflow::decline_reset_at_pc(std::string_view by_text) {
    const std::string by = clip_text(by_text, kByLimit);
    std::optional<RecoveryRequest> marked;
    {
        std::lock_guard lock(mutex_);
        const auto now = seams_.now();
        auto& r = state_.recovery;
        if (r) {
            const auto st = reset_state(*r, now);
            if (st == ResetState::waiting || st == ResetState::ready) {
                r->used_at = now;
                marked = *r;
            }
        }
        store_fix_state();
    }
    // Without a fix id no fix has come yet, so there is no instruction to answer. The request is
    // closed all the same, with nothing queued or logged.
    if (!marked || !marked->fix_id) return;
    seams_.queue_item("fix_answer", Json{{"instruction_id", null_or(marked->instruction_id)}, {"fix_id", *marked->fix_id},
                                         {"kind", kResetKind}, {"answer", "refused"}, {"by", by}});
    log_help_entry(new_help_entry(kResetKind, marked->fix_id, "refused", by, "Not now, at the PC"));
    check_in();
}

}  // namespace zelwyn
