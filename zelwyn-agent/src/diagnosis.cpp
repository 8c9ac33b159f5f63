// Diagnosis runs: the agent's own checks and the application's, each check on a thread of its
// own with one deadline for them all, sent as one diagnosis_result item.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "agent_log.hpp"
#include "core.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace {

using json = nlohmann::json;

struct Item {
    std::string id, name, level, value, found;
    std::optional<std::string> fix, advice;
};

// Brings a check's result to the lengths the item may have. A fix is kept only when
// fix_kind_from_text knows it, so an application check that names some other fix loses the fix but
// keeps its level and text.
Item check_item(std::string_view id, std::string_view name, const CheckResult& r) {
    Item item{clip_text(id, 40), clip_text(name, 60), std::string(level_text(r.level)), clip_text(r.value, 40),
              clip_text(r.found, 200), std::nullopt, std::nullopt};
    if (r.fix && fix_kind_from_text(*r.fix)) item.fix = *r.fix;
    if (r.advice) item.advice = clip_text(*r.advice, 120);
    return item;
}

std::string plural(std::int64_t n, std::string_view unit) {
    return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

// A missing time and one that can't be parsed are treated alike: no backup, level bad.
Item last_backup(const std::optional<std::string>& at, std::int64_t now) {
    const auto t = at ? parse_rfc3339(*at) : std::nullopt;
    if (!t) return check_item("last_backup", "Last backup", check_with_fix(check_result(CheckLevel::bad, "None", "No backup found"), FixKind::backup_now));
    // A backup time ahead of this PC's clock would give a negative age; it counts as 0 and reads
    // "Just now".
    const auto age = std::max<std::int64_t>(now - *t, 0);
    const std::time_t tt = static_cast<std::time_t>(*t);
    std::tm utc{};
    gmtime_r(&tt, &utc);
    char day[16];
    std::strftime(day, sizeof day, "%d/%m/%Y", &utc);
    // 97'200 seconds are 27 hours. At 26 hours the text is "26 hours old" and the level ok; at 27
    // hours it is "1 day old" (27 / 24 cut to 1) and the level warn. Bad starts at 262'800
    // seconds, 73 hours, which reads "3 days old".
    const std::string value = age < 3600 ? "Just now"
                              : age < 97'200 ? plural(age / 3600, "hour") + " old"
                                             : plural(age / 3600 / 24, "day") + " old";
    const auto level = age < 97'200 ? CheckLevel::ok : age < 262'800 ? CheckLevel::warn : CheckLevel::bad;
    auto r = check_result_owned(level, value, std::string("Newest backup ") + day);
    if (level != CheckLevel::ok) r = check_with_fix(r, FixKind::backup_now);
    return check_item("last_backup", "Last backup", r);
}

// Decimal units: 1'000'000 bytes is "1 MB", 12'300'000'000 is "12.3 GB". KB and MB are cut to
// whole numbers, and the least it says is "1 KB", even for 0 bytes.
std::string amount_text(std::uint64_t b) {
    char text[64];
    if (b >= 1'000'000'000) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(b) / 1e9);
    else if (b < 1'000'000) std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(std::max<std::uint64_t>(b / 1000, 1)));
    else std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(b / 1'000'000));
    return text;
}

Item disk_space(std::uint64_t b) {
    const auto amount = amount_text(b);
    // The level goes by the bytes, not by the rounded text: 4'960'000'000 reads "5.0 GB" and still
    // warns.
    const auto level = b >= 5'000'000'000ULL ? CheckLevel::ok : b >= 2'000'000'000ULL ? CheckLevel::warn : CheckLevel::bad;
    auto r = check_result_owned(level, amount + " free", "Free space on the app's drive: " + amount);
    if (level != CheckLevel::ok) r = check_with_fix(r, FixKind::prune_backups);
    return check_item("disk_space", "Disk space", r);
}

// The offset is in seconds, and a positive one means the PC is behind, so "slow". Up to 90 seconds
// either way is ok.
Item pc_clock(std::int64_t offset) {
    const std::string direction = offset >= 0 ? "slow" : "fast";
    const auto a = offset < 0 ? -offset : offset;
    if (a < 91) return check_item("pc_clock", "PC clock", check_result(CheckLevel::ok, "Right", "Within a minute of the internet's time"));
    // Rounded to the nearest unit: 91 seconds give (91 + 30) / 60 = "2 min", 5399 give "90 min",
    // and 5400 give (5400 + 1800) / 3600 = "2 hours".
    const std::string x = a <= 5399 ? std::to_string((a + 30) / 60) + " min" : plural((a + 1800) / 3600, "hour");
    // The level has its own border at one hour, inside the range still told in minutes: 3600
    // seconds warn, 3660 ("61 min") are bad.
    const bool warn = a <= 3600;
    auto r = check_result_owned(warn ? CheckLevel::warn : CheckLevel::bad, x + " " + direction,
                                "The PC's clock is " + x + " " + direction +
                                    (warn ? ": times on records may be off" : ": dates on records will be wrong"));
    return check_item("pc_clock", "PC clock", check_advice(r, "Ask the client to set the PC's date and time"));
}

Item updates(const UpdateStatus& u, std::string_view version) {
    const auto r = clip_text(version, 32);
    const auto v = clip_text(u.version, 32);
    const std::string w = u.rollback ? "roll back to" : "update";
    using Stage = UpdateStatus::Stage;
    switch (u.stage) {
        case Stage::downloading: return check_item("updates", "Updates", check_result_owned(CheckLevel::ok, "Downloading", r + " · " + w + " " + v + " downloading"));
        case Stage::ready: return check_item("updates", "Updates", check_result_owned(CheckLevel::warn, "Waiting", r + " · " + w + " " + v + " ready, not installed yet"));
        case Stage::failed: return check_item("updates", "Updates", check_result_owned(CheckLevel::bad, "Failed", r + " · update to " + v + " failed"));
        // Leaves the switch for the "Nothing waiting" item below.
        case Stage::none: break;
    }
    return check_item("updates", "Updates", check_result_owned(CheckLevel::ok, "Nothing waiting", r + " · no update waiting"));
}

// Expects the groups with the largest count first, since only the first three are named in the
// text. The others still count in the total.
Item errors_24h(const std::vector<std::pair<std::string, std::int64_t>>& groups, std::int64_t other) {
    std::int64_t total = other;
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        total += groups[i].second;
        if (i < 3) parts.push_back("\"" + clip_text(groups[i].first, 60) + "\" \u00d7 " + std::to_string(groups[i].second));
    }
    if (other > 0) parts.push_back(std::to_string(other) + " other" + (other == 1 ? "" : "s"));
    std::string found;
    for (std::size_t i = 0; i < parts.size(); ++i) found += (i ? " · " : "") + parts[i];
    if (found.empty()) found = "No errors";
    const std::string value = total == 0 ? "None" : other == 0 ? std::to_string(total) + ", known" : std::to_string(total);
    // Only errors the host could not classify raise the level. Groups of 5 and 2 with no others
    // give "7, known" and ok; with 3 others the value is "10" and the level warn; from 10 others
    // on it is bad.
    const auto level = total == 0 || other == 0 ? CheckLevel::ok : other < 10 ? CheckLevel::warn : CheckLevel::bad;
    return check_item("errors_24h", "Errors in the last 24 h", check_result_owned(level, value, found));
}

// Starts each check on a detached thread and waits until all have a result or the deadline passes.
// A check that overruns is not stopped: its thread goes on, and its id stays in going->ids until
// it ends, so later runs don't start it a second time.
std::vector<Item> run_checks(const std::vector<std::shared_ptr<AppCheck>>& checks, std::chrono::seconds timeout,
                             const std::shared_ptr<ChecksGoing>& going) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::optional<std::optional<CheckResult>>> results;  // none: pending; inner none: failed
    };
    // Only for the text; the wait itself uses the timeout as given.
    const auto secs = std::max<std::int64_t>(timeout.count(), 1);
    const auto too_slow = check_result_owned(CheckLevel::warn, "Too slow", "The check did not finish in " + std::to_string(secs) + " seconds");
    // Shared with the threads, because one that misses the deadline writes its result after this
    // function has returned.
    auto slot = std::make_shared<Slot>();
    slot->results.resize(checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const std::string id(checks[i]->id());
        {
            // Inserting the id claims the check. Two checks with the same id in one list also meet
            // here: the second is told as too slow while the first still runs.
            std::lock_guard lock(going->mutex);
            // Still running from an earlier run: it is as slow now as it was then.
            if (!going->ids.insert(id).second) {
                // Threads started earlier in this loop may already be writing their results.
                std::lock_guard results(slot->mutex);
                slot->results[i] = std::optional<CheckResult>(too_slow);
                continue;
            }
        }
        try {
            std::thread([slot, going, id, check = checks[i], i] {
                prepare_agent_thread("zelwyn-check");
                // Stays empty when run() throws, which is later told as "Failed". The exception
                // must not leave the thread function, or the whole process would terminate.
                std::optional<CheckResult> outcome;
                try {
                    outcome = check->run();
                } catch (...) {
                }
                {
                    std::lock_guard lock(slot->mutex);
                    // An empty outcome still fills the outer optional, so a failed check counts as
                    // finished and the wait doesn't hold out for it.
                    slot->results[i] = outcome;
                    slot->done.notify_all();
                }
                // The slot's lock is already released here. The starting loop takes going's lock
                // first and the slot's second, so holding them here in the opposite order could
                // deadlock.
                std::lock_guard lock(going->mutex);
                going->ids.erase(id);
            }).detach();
        } catch (const std::system_error&) {
            {
                // No thread came up to give the id back, so it is released here; otherwise every
                // later run would take the check for one still running.
                std::lock_guard lock(going->mutex);
                going->ids.erase(id);
            }
            std::lock_guard lock(slot->mutex);
            // The typed empty value means failed. A plain nullopt would mean pending, and the wait
            // would last until the deadline.
            slot->results[i] = std::optional<CheckResult>{};
        }
    }
    // Counted from when the last thread was started, one moment for all checks, so ten slow checks
    // cost one timeout and not ten.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::optional<std::optional<CheckResult>>> results;
    {
        std::unique_lock lock(slot->mutex);
        // With no checks the condition holds at once and nothing is waited for.
        slot->done.wait_until(lock, deadline, [&] {
            return std::ranges::all_of(slot->results, [](const auto& r) { return r.has_value(); });
        });
        // Copied under the lock, since late threads may go on writing to the slot while the items
        // are made.
        results = slot->results;
    }
    std::vector<Item> items;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        CheckResult r;
        if (!results[i]) r = too_slow;
        else if (!*results[i]) r = check_result(CheckLevel::bad, "Failed", "The check stopped with an error");
        else r = **results[i];
        items.push_back(check_item(checks[i]->id(), checks[i]->title(), r));
    }
    return items;
}

json item_json(const Item& item) {
    json j = {{"id", item.id}, {"name", item.name}, {"level", item.level}, {"value", item.value}, {"found", item.found}};
    if (item.fix) j["fix"] = *item.fix;
    if (item.advice) j["advice"] = *item.advice;
    return j;
}

json counts_of(const std::vector<Item>& items) {
    std::int64_t bad = 0, warn = 0, ok = 0;
    // Whatever is neither "bad" nor "warn" counts as ok.
    for (const auto& i : items) (i.level == "bad" ? bad : i.level == "warn" ? warn : ok)++;
    return {{"bad", bad}, {"warn", warn}, {"ok", ok}};
}

// Makes the result fit in steps, each losing more: at most 40 items, then shorter findings, then
// whole items from the end, the ok ones before the warnings. Bad items are not dropped for size,
// so a result with many of them can stay above the limit.
void fit_diagnosis(json& result, std::vector<Item>& items, std::size_t limit) {
    // Not just a measure: each call also rebuilds result["checks"] from the items as they are now.
    auto size = [&] {
        result["checks"] = json::array();
        for (const auto& i : items) result["checks"].push_back(item_json(i));
        return compact_json(result).size();
    };
    if (items.size() > 40) {
        items.resize(40);
        result["cut"] = true;
    }
    if (size() > limit) {
        result["cut"] = true;
        for (auto& i : items) i.found = clip_text(i.found, 80);
    }
    for (const char* level : {"ok", "warn"})
        while (size() > limit) {
            auto it = std::find_if(items.rbegin(), items.rend(), [&](const Item& i) { return i.level == level; });
            if (it == items.rend()) break;
            // A reverse iterator's base() is the element after the one it refers to, so next()
            // comes first to erase the item that was found.
            items.erase(std::next(it).base());
        }
    // Counted after the cuts, so the counts cover the items that are sent, not those dropped.
    result["counts"] = counts_of(items);
    size();
}

}  // namespace

// A fix is listed only when both the agent's fixes and the host take it. For the rollback the
// caller has already asked the host, and passes no target when it can't be done.
std::vector<std::string> supported_fixes(AgentShared& agent, const std::optional<std::string>& rollback_to) {
    std::vector<std::string> out;
    for (auto kind : {FixKind::backup_now, FixKind::prune_backups, FixKind::tidy_db, FixKind::restart_server,
                      FixKind::admin_recovery})
        if (agent.fixes->takes_fix(kind) && agent.host->can_do_fix(kind)) out.emplace_back(fix_kind_text(kind));
    if (rollback_to && agent.fixes->takes_fix(FixKind::update_rollback))
        out.emplace_back(fix_kind_text(FixKind::update_rollback));
    return out;
}

// Puts the items in a fixed order, the application's checks in the middle. The order matters when
// the result is too big, because fit_diagnosis cuts from the end.
json collect_diagnosis(AgentShared& agent, const std::string& instruction_id) {
    const auto started = std::chrono::steady_clock::now();
    auto facts = agent.host->checkin_facts();
    if (!facts.errors_24h) facts.errors_24h = errors_last_24h(agent);
    const auto now = agent.now();
    std::optional<std::int64_t> offset;
    // A clock reading a day old or more is not used; the result then has neither the clock item
    // nor clock_offset_s.
    if (auto reading = agent.client.server_clock(); reading && now - reading->taken_at < 86'400)
        offset = reading->offset_secs;
    std::vector<std::pair<std::string, std::string>> recent;
    {
        // The messages are copied out so that the host's classify_error runs without the agent's
        // mutex held.
        std::lock_guard lock(agent.mutex);
        for (const auto& e : agent.core.error_log)
            if (e.at >= now - 86'400) recent.emplace_back(e.target, e.message);
    }
    std::vector<std::pair<std::string, std::int64_t>> groups;
    std::int64_t other = 0;
    for (const auto& [target, message] : recent) {
        const auto name = agent.host->classify_error(target, message);
        if (!name) {
            ++other;
            continue;
        }
        auto it = std::ranges::find(groups, *name, &std::pair<std::string, std::int64_t>::first);
        if (it == groups.end()) groups.emplace_back(*name, 1);
        else ++it->second;
    }
    // Largest group first, as errors_24h needs it; groups of equal size stay in the order they
    // were first seen.
    std::ranges::stable_sort(groups, std::greater<>{}, &std::pair<std::string, std::int64_t>::second);
    const auto update = agent.fixes->update_status();

    std::vector<Item> items;
    items.push_back(last_backup(facts.last_backup_at, now));
    if (facts.disk_free_bytes) items.push_back(disk_space(*facts.disk_free_bytes));
    auto app = run_checks(agent.host->app_checks(), agent.config.check_timeout, agent.checks_going);
    items.insert(items.end(), app.begin(), app.end());
    if (offset) items.push_back(pc_clock(*offset));
    items.push_back(updates(update, agent.config.version));
    items.push_back(errors_24h(groups, other));

    std::optional<std::string> rollback_to;
    if (agent.fixes->has_updater() && agent.host->can_do_fix(FixKind::update_rollback))
        if (auto target = agent.host->rollback_target()) rollback_to = clip_text(*target, 32);
    const auto took = std::chrono::steady_clock::now() - started;
    json result = {{"instruction_id", instruction_id},
                   {"at", rfc3339(agent.now())},
                   {"took_ms", std::chrono::duration_cast<std::chrono::milliseconds>(took).count()},
                   {"version", agent.config.version},
                   {"supports", supported_fixes(agent, rollback_to)},
                   {"cut", false}};
    if (rollback_to) result["rollback_to"] = *rollback_to;
    if (offset) result["clock_offset_s"] = *offset;
    fit_diagnosis(result, items, 15'000);
    return result;
}

namespace {

void run_diagnosis(AgentShared& agent, const std::string& instruction_id) {
    const auto result = collect_diagnosis(agent, instruction_id);
    queue_item(agent, ItemKind::diagnosis_result, result);
    // Read from the finished result, so the log entry gives the same numbers as the queued item.
    const auto& c = result.at("counts");
    const auto bad = c.at("bad").get<std::int64_t>();
    const auto warn = c.at("warn").get<std::int64_t>();
    const auto detail = std::to_string(bad) + " problem" + (bad == 1 ? "" : "s") + " · " + std::to_string(warn) +
                        " warning" + (warn == 1 ? "" : "s") + " · " + std::to_string(c.at("ok").get<std::int64_t>()) + " fine";
    log_help_entry(agent, {agent.now(), "diagnose.run", "Diagnosis", std::nullopt, "done", std::nullopt, detail});
    (void)check_in_now(agent);
}

}  // namespace

// At most one diagnosis runs and one waits. A further ask is folded into the waiting one, and its
// own instruction id is not kept.
DiagnosisAsk start_diagnosis(const std::shared_ptr<AgentShared>& shared, const std::string& instruction_id) {
    // The agent's stop waits for the run, so the run needs no share of the agent.
    AgentShared* a = shared.get();
    auto& turns = a->diagnoses;
    {
        std::lock_guard lock(turns.mutex);
        if (turns.running) {
            if (turns.waiting) return DiagnosisAsk::folded;
            turns.waiting = instruction_id;
            return DiagnosisAsk::waits;
        }
        turns.running = true;
    }
    // One thread runs the diagnoses one after another, then lets go of itself.
    auto started = a->runs.start("zelwyn-diagnosis", [a, instruction_id] {
        std::optional<std::string> next = instruction_id;
        while (next) {
            run_diagnosis(*a, *next);
            // Taking the next ask and clearing running happen under one lock. An ask that comes in
            // meanwhile either is picked up here or finds running false and starts a new thread;
            // it can't be left waiting with no thread to run it.
            std::lock_guard lock(a->diagnoses.mutex);
            next = std::exchange(a->diagnoses.waiting, std::nullopt);
            if (next && a->stopping) {
                agent_log().warn("zelwyn agent: the diagnosis asked for by {} was not run: the app is closing", *next);
                next.reset();
            }
            if (!next) a->diagnoses.running = false;
        }
    });
    if (!started) {
        agent_log().warn("zelwyn agent: can't start a diagnosis: {}", started.error());
        std::lock_guard lock(turns.mutex);
        // Without this, later asks would wait for a run that never began.
        turns.running = false;
    }
    return DiagnosisAsk::started;
}

}  // namespace zelwyn
