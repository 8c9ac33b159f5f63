/*
 * Carries out the fixes that the agent asks for and reports each as a text with a success flag.
 * run_hub_fix picks the routine by kind; the routines work through the host's data folder, pool
 * and weak server state. Tidying and restarting need the live state and stop early without it,
 * while a backup can also be made from the pool alone. Tidying and restarting block the calling
 * thread with sleeps, so they mustn't run on a thread that answers requests.
 */
#include "hub/hub_fixes.hpp"

#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>
#include <thread>

#include "backups/backup.hpp"
#include "clock.hpp"
#include "hub/hub.hpp"
#include "hub/hub_checks.hpp"
#include "hub/hub_host.hpp"

namespace tapfold::server {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
using zelwyn::FixOutcome;

constexpr std::int64_t kDefaultKeep = 7;
constexpr auto kLetRunningRequestsEnd = 2s;
constexpr auto kRestartSettle = 1s;
constexpr auto kRestartPoll = 500ms;
constexpr auto kRestartLimit = 20s;

const FixOutcome kStopping{"Tapfold is stopping", false};

std::string free_text(const fs::path& data_dir) {
    auto free = free_space(data_dir);
    return free ? format_db_size(*free) : "? GB";
}

std::string size_text(const fs::path& data_dir) {
    auto size = database_size(data_dir);
    return size ? format_db_size(*size) : "?";
}

// Rounds down: 1.9 seconds give 1.
std::int64_t whole_seconds_since(clock::MonoTime start) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock::mono_now() - start).count();
}

std::string local_date_text() {
    const auto l = clock::local_now();
    return fmt::format("{:04}-{:02}-{:02}", l.year, l.month, l.day);
}

FixOutcome backup_fix(HubHost& host) {
    // Only a starting value, since a Result can't be empty here; both branches below replace it.
    Result<fs::path> made = fail(Error::internal("no backup"));
    if (auto state = host.context()->state.lock()) {
        auto outcome = backup_now(*state);
        made = outcome ? Result<fs::path>(outcome->local) : fail(outcome.error());
    } else {
        // Without the server state only the local copy is made, straight from the pool.
        db::DbPool pool = host.pool();
        made = make_local_backup(pool, host.data_dir());
    }
    if (!made) return {"The backup failed", false};
    // A backup counts as a success only when it also passes the inspection; otherwise the text
    // says that it was made but failed the test.
    if (auto failed = inspect_backup(host.data_dir(), *made))
        return {"Backup made but the test restore failed: " + *failed, false};
    return {"Backup made and test restore passed \u00b7 " + free_text(host.data_dir()) + " free", true};
}

FixOutcome tidy_fix(HubHost& host) {
    auto state = host.context()->state.lock();
    if (!state) return kStopping;
    // Measured before anything changes, for the before and after text. The clock starts later, so
    // the seconds shown leave out the backup but include the 2-second wait.
    const auto before = size_text(host.data_dir());
    if (!backup_now(*state)) return {"The backup before tidying failed, so nothing was tidied", false};
    const auto start = clock::mono_now();
    // Raised before the wait, so that the requests already running can end before the rebuild, and
    // lowered again whether or not the rebuild worked.
    state->upkeep->tidying = true;
    std::this_thread::sleep_for(kLetRunningRequestsEnd);
    bool rebuilt = false;
    if (auto conn = host.pool().get()) {
        // No transaction may be open on this connection: SQLite refuses VACUUM inside one.
        rebuilt = (*conn)->exec("VACUUM; REINDEX; ANALYZE;").has_value();
        // The rebuilt pages can still sit in the write-ahead log, which database_size counts too;
        // truncating it lets the new size show the gain. A failure here doesn't undo the tidy, so
        // it is ignored.
        if (rebuilt) (void)(*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    state->upkeep->tidying = false;
    if (!rebuilt) return {"Tidying failed; the backup made first is in the backups folder", false};
    // The date that check_db_size judges by. If it can't be stored the tidy still succeeds, but
    // that check goes on using the earlier date or none.
    if (auto conn = host.pool().get()) (void)put_hub_setting(**conn, "last_tidy_at", local_date_text());
    return {fmt::format("Tidied: {} \u2192 {} \u00b7 {} s", before, size_text(host.data_dir()), whole_seconds_since(start)),
            true};
}

// Success only once the supervisor has bound the port again and the new listener answers: a
// probe alone could still reach the old listener before it closes.
FixOutcome restart_fix(HubHost& host) {
    std::uint16_t port = 0;
    std::shared_ptr<Upkeep> upkeep;
    std::uint64_t runs_before = 0;
    const auto start = clock::mono_now();
    {
        auto state = host.context()->state.lock();
        if (!state) return kStopping;
        port = state->port;
        upkeep = state->upkeep;
        // Read before the restart is asked for: read afterwards, it could already include the new
        // run, and the loop would wait for one more until the limit.
        runs_before = upkeep->runs_started.load();
        upkeep->restart.notify_one();
    }
    std::this_thread::sleep_for(kRestartSettle);
    while (true) {
        // Counted from before the request, so the 1-second settling time is part of the 20. It is
        // tested before the probe, which can itself run 2 seconds past it.
        if (clock::mono_now() - start >= kRestartLimit)
            return {"The server didn't answer again within 20 s: close and open Tapfold", false};
        if (upkeep->runs_started.load() > runs_before && port_answers(port))
            return {fmt::format("Server restarted \u00b7 answering again after {} s", std::max<std::int64_t>(1, whole_seconds_since(start))),
                    true};
        std::this_thread::sleep_for(kRestartPoll);
    }
}

}  // namespace

FixOutcome prune_backups_keep(const fs::path& data_dir, std::optional<std::int64_t> keep) {
    const auto backups = data_dir / "backups";
    // No number given means 7, and a negative one becomes 0: cast unclamped to size_t, -1 would
    // turn into a huge count to keep.
    auto deleted = prune_backups(backups, static_cast<std::size_t>(std::max<std::int64_t>(0, keep.value_or(kDefaultKeep))));
    if (!deleted) return {"The backups folder can't be read", false};
    auto left = list_local_backups(backups);
    return {fmt::format("{} copies deleted \u00b7 {} kept \u00b7 {} free", *deleted, left ? left->size() : 0,
                        free_text(data_dir)),
            true};
}

FixOutcome run_hub_fix(HubHost& host, const zelwyn::Fix& fix) {
    switch (fix.kind) {
        case zelwyn::FixKind::backup_now: return backup_fix(host);
        case zelwyn::FixKind::prune_backups: return prune_backups_keep(host.data_dir(), fix.keep);
        case zelwyn::FixKind::tidy_db: return tidy_fix(host);
        case zelwyn::FixKind::restart_server: return restart_fix(host);
        // Kinds that the agent knows but this program doesn't handle end as a plain refusal.
        default: return {"Tapfold can't do that fix", false};
    }
}

}  // namespace tapfold::server
