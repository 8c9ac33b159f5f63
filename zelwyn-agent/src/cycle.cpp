// The check-in thread: it waits until a check-in is due or wanted, checks in with the relay and
// acts on the reply.
#include <algorithm>

#include "agent_log.hpp"
#include "core.hpp"
#include "messages.hpp"
#include "post_office_url.hpp"
#include "wire.hpp"

namespace zelwyn {
namespace {

using std::chrono::seconds;
// One year. A wake-up such as the one from reconnect() ends the wait early, and agent_loop sleeps
// through it in steps of at most an hour.
constexpr seconds kDisconnectedWait{31'536'000};
constexpr std::size_t kMaxRows = 200;

enum class Registration { registered, failed, refused, too_many };

bool fast_running(const Identity& id, std::int64_t now) { return id.fast && id.fast->until > now; }

// Under the mutex.
void set_next(AgentShared& agent, seconds wait) { agent.core.next_checkin = agent.mono() + wait; }

// Puts off the next check-in by the backoff step for this run of failures. The status is written
// just on the change to offline, so `since` keeps the time the agent went offline. The mutex is
// taken here and isn't recursive, so the caller must not hold it.
void note_failure(AgentShared& agent, const std::string& text) {
    std::lock_guard lock(agent.mutex);
    auto& core = agent.core;
    ++core.failures;
    if (core.status.state != "offline") core.status = {"offline", rfc3339(agent.now()), {}};
    core.last_error = text;
    // With three backoff entries, failure 1 takes index 0, and failures 3 and 5 both take index 2.
    // An empty list would wrap below zero, so it needs at least one entry.
    const auto step = std::min<std::size_t>(core.failures, agent.config.backoff.size()) - 1;
    set_next(agent, agent.config.backoff[step]);
}

void mark_disconnected(AgentShared& agent, const std::string& reason) {
    std::lock_guard lock(agent.mutex);
    auto& core = agent.core;
    // The reason stays in the identity, where run_checkin_cycle finds it and sends nothing until
    // reconnect() clears it.
    core.identity.disconnected = reason;
    core.status = {"disconnected", {}, reason};
    core.last_error = reason;
    (void)save_identity(agent.config.data_dir, core.identity);
    set_next(agent, kDisconnectedWait);
}

std::pair<Registration, std::string> register_install(AgentShared& agent, const std::string& base) {
    {
        std::lock_guard lock(agent.mutex);
        // Registration belongs to one address: a changed `base` no longer matches and registers
        // again.
        if (agent.core.identity.registered_at_url == base) return {Registration::registered, {}};
    }
    // Asked before the lock: a Host that logs an error would otherwise report it into a lock
    // its own thread holds.
    const auto site = agent.host->site_name();
    std::string body;
    {
        std::lock_guard lock(agent.mutex);
        const auto& id = agent.core.identity;
        body = build_register_body(id.install_id, agent.config.product, id.public_key, site, agent.config.version);
    }
    auto sent = agent.client.post_json(base + "/v1/register", body, {});
    if (auto* failure = std::get_if<std::string>(&sent)) return {Registration::failed, *failure};
    const auto& reply = std::get<RelayReply>(sent);
    const auto read = parse_register_reply(reply.status, reply.body);
    switch (read.kind) {
        case RegisterReply::Kind::registered: {
            std::lock_guard lock(agent.mutex);
            agent.core.identity.registered_at_url = base;
            (void)save_identity(agent.config.data_dir, agent.core.identity);
            return {Registration::registered, {}};
        }
        case RegisterReply::Kind::conflict: return {Registration::refused, read.error};
        case RegisterReply::Kind::retry_later: return {Registration::too_many, {}};
        case RegisterReply::Kind::failed: break;
    }
    return {Registration::failed, read.error};
}

void trim_outbox(AgentShared& agent) {
    auto sizes = agent.outbox->sizes();
    if (!sizes) return;
    const auto ids = outbox_trim_ids(std::move(*sizes), agent.now(), 30, 5'242'880);
    if (!ids.empty()) (void)agent.outbox->remove(ids);
}

// One check-in attempt; true when it should be made again (a number conflict).
bool checkin_attempt(const std::shared_ptr<AgentShared>& shared, const std::string& base, bool first) {
    auto& agent = *shared;
    // Peeked rows stay in the outbox until the relay accepts the check-in, so a failed attempt
    // leaves them for a later one. If the peek fails, the check-in goes out without items.
    auto rows = agent.outbox->peek(kMaxRows);
    const std::vector<OutboxRow> sent_rows = rows ? std::move(*rows) : std::vector<OutboxRow>{};
    auto facts = agent.host->checkin_facts();
    if (!facts.errors_24h) facts.errors_24h = errors_last_24h(agent);

    std::string body;
    std::vector<std::string> done;
    std::string install_id;
    Identity signer;
    bool saved = false;
    {
        std::lock_guard lock(agent.mutex);
        auto& id = agent.core.identity;
        ++id.seq;
        saved = save_identity(agent.config.data_dir, id).has_value();
        if (!saved) --id.seq;  // the number is on disk before any request carries it
    }
    // Handled after the lock has been let go, because note_failure locks the same mutex.
    if (!saved) {
        note_failure(agent, std::string("can't save ") + kIdentityFile);
        return false;
    }
    {
        std::lock_guard lock(agent.mutex);
        auto& id = agent.core.identity;
        // A copy of the ids this body reports, so that on acceptance just these are cleared and
        // ids added meanwhile stay.
        done = id.pending_done;
        std::vector<OutboundItem> items;
        items.reserve(sent_rows.size());
        for (const auto& row : sent_rows) items.push_back(outbound_item(row));
        body = build_checkin_body(id.seq, agent.config.version, facts, items, done);
        install_id = id.install_id;
        signer = id;
    }
    // The signature is made over the very bytes sent, so `body` must not change after this.
    const auto signature = sign_body(signer, body);
    auto sent = agent.client.post_json(base + "/v1/checkin", body,
                                       {{"X-Install", install_id}, {"X-Signature", signature}});
    if (auto* failure = std::get_if<std::string>(&sent)) {
        note_failure(agent, *failure);
        return false;
    }
    const auto& reply = std::get<RelayReply>(sent);
    auto read = parse_checkin_reply(reply.status, reply.body);
    switch (read.kind) {
        case CheckinReply::Kind::accepted: break;
        // The relay's own wait replaces the backoff: neither the failure count nor the status
        // changes.
        case CheckinReply::Kind::retry_later: {
            std::lock_guard lock(agent.mutex);
            set_next(agent, seconds{read.seconds + 1});
            return false;
        }
        case CheckinReply::Kind::seq_conflict:
            if (first) {
                std::lock_guard lock(agent.mutex);
                // The next attempt adds one: with 5 here and 9 at the relay, 9 is kept and the
                // repeat carries 10. A higher number here is not lowered.
                agent.core.identity.seq = std::max(agent.core.identity.seq, read.last_seq);
                return true;
            }
            note_failure(agent, "the post office keeps refusing the check-in number");
            return false;
        case CheckinReply::Kind::unauthorized: mark_disconnected(agent, read.error); return false;
        case CheckinReply::Kind::failed: note_failure(agent, read.error); return false;
    }

    if (!sent_rows.empty()) {
        // Removal goes by the ids sent, since other rows may have been queued during the request.
        std::vector<std::int64_t> ids;
        for (const auto& row : sent_rows) ids.push_back(row.id);
        if (auto removed = agent.outbox->remove(ids); !removed)
            agent_log().warn("zelwyn agent: sent items not removed: {}", removed.error());
    }
    {
        std::lock_guard lock(agent.mutex);
        auto& core = agent.core;
        std::erase_if(core.identity.pending_done,
                      [&](const std::string& id) { return std::ranges::find(done, id) != done.end(); });
        core.identity.last_checkin = rfc3339(agent.now());
        core.status = {"connected", {}, {}};
        core.failures = 0;
        core.last_error.reset();
        (void)save_identity(agent.config.data_dir, core.identity);
    }
    // Called with the mutex free and before the delay is worked out, so that a change an
    // instruction makes to the interval or fast mode counts at once.
    handle_instruction(shared, read.instructions);
    std::lock_guard lock(agent.mutex);
    set_next(agent, next_checkin_delay(agent.config, agent.core.identity, agent.now()));
    return false;
}

}  // namespace

std::int64_t AgentClock::unix_now() const {
    return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point AgentClock::mono_now() const { return std::chrono::steady_clock::now(); }

seconds next_checkin_delay(const AgentConfig& config, const Identity& id, std::int64_t now) {
    const auto normal = std::max(id.interval_secs ? seconds{static_cast<std::int64_t>(*id.interval_secs)}
                                                  : config.default_interval,
                                 config.min_interval);
    if (!fast_running(id, now)) return normal;
    const auto gap = std::max(seconds{static_cast<std::int64_t>(id.fast->seconds)}, config.fast_min_interval);
    const seconds left{id.fast->until - now};
    // When fast mode ends before another fast gap fits, the next check-in comes one normal
    // interval after that end: with a gap of 60, 45 seconds left and a normal interval of 21600,
    // the wait is 21645. With 300 seconds left it is 60.
    return left >= gap ? gap : left + normal;
}

// Seconds until a check-in by hand is allowed, 0 for at once. A missing or unreadable last time
// gives 0. With a gap of 900 and 840 seconds gone, 60 remain. A last time in the future counts as
// no time gone, so the wait never exceeds the gap.
std::int64_t check_now_wait(const AgentConfig& config, const Identity& id, std::int64_t now) {
    if (!id.last_checkin) return 0;
    const auto last = parse_rfc3339(*id.last_checkin);
    if (!last) return 0;
    const std::int64_t elapsed = std::max<std::int64_t>(now - *last, 0);
    const auto gap = fast_running(id, now) ? std::min(config.fast_min_interval, config.min_interval) : config.min_interval;
    return std::max<std::int64_t>(gap.count() - elapsed, 0);
}

// Drops old times from the front, which relies on `error_times` being oldest first; one exactly
// 86,400 seconds old still counts. Takes the mutex, so callers must not hold it.
std::int64_t errors_last_24h(AgentShared& agent) {
    const auto now = agent.now();
    std::lock_guard lock(agent.mutex);
    auto& times = agent.core.error_times;
    while (!times.empty() && times.front() < now - 86'400) times.pop_front();
    return static_cast<std::int64_t>(times.size());
}

// Must be called without the mutex. Every way out sets `next_checkin`; a path that left it in the
// past would make agent_loop run cycles without a pause.
void run_checkin_cycle(const std::shared_ptr<AgentShared>& shared) {
    auto& agent = *shared;
    if (!agent.host->enabled()) {
        std::lock_guard lock(agent.mutex);
        set_next(agent, next_checkin_delay(agent.config, agent.core.identity, agent.now()));
        return;
    }
    {
        std::lock_guard lock(agent.mutex);
        if (agent.core.identity.disconnected) {
            set_next(agent, kDisconnectedWait);
            return;
        }
    }
    const auto base = check_post_office_url(agent.host->post_office_url());
    if (!base) {
        note_failure(agent, "the post office address is not valid");
        return;
    }
    queue_crash_reports(agent);
    queue_unsent_errors(agent);
    // Comes after the two queue calls, so that it sees what they add, and before the peek, so that
    // what it drops isn't sent.
    trim_outbox(agent);
    const auto [registration, text] = register_install(agent, *base);
    switch (registration) {
        case Registration::registered: break;
        case Registration::failed: note_failure(agent, text); return;
        case Registration::refused: mark_disconnected(agent, text); return;
        // Neither a failure nor a disconnect: the backoff count and the status stay, and the next
        // try is an hour away.
        case Registration::too_many: {
            std::lock_guard lock(agent.mutex);
            agent.core.last_error = "too many registrations from this address: trying again later";
            set_next(agent, seconds{3600});
            return;
        }
    }
    if (checkin_attempt(shared, *base, true)) checkin_attempt(shared, *base, false);
}

// Holds the mutex while it decides and lets go of it around the calls that do the work. A
// requested wake-up comes first, then a due fix deadline, then a due check-in; one pass does one
// of these.
void agent_loop(const std::shared_ptr<AgentShared>& shared) {
    auto& agent = *shared;
    std::unique_lock lock(agent.mutex);
    while (!agent.stopping) {
        auto& core = agent.core;
        bool checkin = false;
        bool fix_tick = false;
        std::optional<std::int64_t> fix_deadline;
        if (core.wake_requested) {
            // Cleared before the cycle runs, so a request made during it starts another.
            core.wake_requested = false;
            checkin = true;
        } else {
            lock.unlock();
            fix_deadline = agent.fixes->next_deadline(agent);
            lock.lock();
            // A stop or a wake-up while the lock was let go would otherwise be missed.
            if (agent.stopping) break;
            if (core.wake_requested) continue;
            if (fix_deadline && *fix_deadline <= agent.now()) fix_tick = true;
            else if (agent.mono() >= core.next_checkin) checkin = true;
        }
        if (!checkin && !fix_tick) {
            auto timeout = core.next_checkin - agent.mono();
            if (fix_deadline) timeout = std::min<std::chrono::steady_clock::duration>(timeout, seconds{*fix_deadline - agent.now()});
            // A far deadline is waited for in steps; any wake-up ends the wait at once.
            timeout = std::clamp<std::chrono::steady_clock::duration>(timeout, std::chrono::milliseconds(1), seconds{3600});
            // Waiting releases the mutex. A spurious return does no harm, since the loop works out
            // everything again.
            agent.wake.wait_for(lock, timeout);
            continue;
        }
        lock.unlock();
        if (fix_tick) agent.fixes->tick(agent);
        else run_checkin_cycle(shared);
        lock.lock();
    }
}

// Only asks: the loop thread does the check-in, so success here means that the request was taken.
Outcome<void> check_in_now(AgentShared& agent) {
    if (!agent.host->enabled()) return std::unexpected(std::string("Connect to Zelwyn is switched off"));
    std::lock_guard lock(agent.mutex);
    if (agent.core.identity.disconnected) return std::unexpected(std::string("press Reconnect first"));
    const auto wait = check_now_wait(agent.config, agent.core.identity, agent.now());
    if (wait > 0) {
        // Rounds up to whole minutes: 60 seconds give 1 and 61 give 2.
        const auto minutes = (wait + 59) / 60;
        return std::unexpected("the last check-in was moments ago: try again in " + std::to_string(minutes) +
                               " minute" + (minutes == 1 ? "" : "s"));
    }
    agent.core.wake_requested = true;
    agent.wake.notify_all();
    return {};
}

// Clearing `registered_at_url` makes the next cycle register again even at an unchanged address,
// and the wake-up cuts short the year-long wait.
void reconnect(AgentShared& agent) {
    std::lock_guard lock(agent.mutex);
    auto& core = agent.core;
    core.identity.disconnected.reset();
    core.identity.registered_at_url.reset();
    core.failures = 0;
    core.status = {"never_connected", {}, {}};
    (void)save_identity(agent.config.data_dir, core.identity);
    core.wake_requested = true;
    agent.wake.notify_all();
}

// Skips the check_now_wait limit that check_in_now applies. The flag is set under the mutex, so
// the loop can't miss it between its test and its wait.
void wake_for_settings(AgentShared& agent) {
    {
        std::lock_guard lock(agent.mutex);
        agent.core.wake_requested = true;
        agent.wake.notify_all();
    }
    agent.fixes->wake_updater();
}

}  // namespace zelwyn
