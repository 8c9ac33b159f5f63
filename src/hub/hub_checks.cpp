/*
 * Turns what the database, the data folder, the live server state and the network show into
 * results with a level, a short value and, where something can be done, a fix or advice.
 * app_check_list binds the check functions to one shared context, and the agent runs each through
 * Entry::run, which lowers the thread's priority first. Checks that query the database borrow
 * their connection through check_connection and so wait for one another there. The server state is
 * held weakly: a check that needs it locks it for a short while and must cope with it being gone.
 */
#include "hub/hub_checks.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <spdlog/fmt/chrono.h>
#include <spdlog/fmt/fmt.h>

#include "backups/backup.hpp"
#include "clock.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "hub/hub.hpp"
#include "server/long_work.hpp"
#include "server/sharing.hpp"
#include "server/upkeep.hpp"
#include "stations/printer_socket.hpp"

// POSIX leaves this declaration to the program; posix_spawnp needs it to hand this process's
// environment on to netsh.
extern char** environ;

namespace tapfold::server {
namespace {

using zelwyn::check_advice;
using zelwyn::check_result;
using zelwyn::check_result_owned;
using zelwyn::check_with_fix;
using zelwyn::CheckLevel;
using zelwyn::CheckResult;
using zelwyn::FixKind;

// Binary units, though the texts say GB and MB: the 1 GB limit of the checks is 2^30 bytes.
constexpr std::uint64_t kGiB = 1'073'741'824;
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::size_t kMostBackups = 30;
constexpr std::uint64_t kSlowMs = 500;
constexpr auto kTidyAge = std::chrono::days(90);
constexpr auto kPortProbe = std::chrono::seconds(2);

// Whether netsh finds the firewall rule: none when it can't be started.
std::optional<bool> firewall_rule_found() {
    const char* argv[] = {"netsh", "advfirewall", "firewall", "show", "rule", "name=Tapfold LAN", nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number, so anything but 0 means that there is no child to wait
    // for.
    if (posix_spawnp(&pid, "netsh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    // The spawn can succeed and netsh still not run, which shows as exit code 127. That has to
    // stay unknown: the next line would make it false, and check_network_sharing would report a
    // missing firewall rule.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::nullopt;  // the shell's "not found"
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A connection of the pool for a check, borrowed by one check at a time: the pool's other
// connections stay with the threads that answer the floor, which each need one.
struct CheckConnection {
    // Declared before conn so that it is destroyed after it: the connection is back in the pool
    // before the next check gets its turn.
    std::unique_lock<std::mutex> turn;
    Result<db::PooledConnection> conn;
};

// Waits for the turn before asking the pool, so a waiting check holds no connection. The turn is
// held even when the pool gives an error. The mutex isn't recursive: a check that calls this again
// while it still has an earlier result would wait for itself.
CheckConnection check_connection(const HubAppContext& ctx) {
    static std::mutex one_at_a_time;
    std::unique_lock turn(one_at_a_time);
    auto conn = ctx.pool.get();
    return {std::move(turn), std::move(conn)};
}

// Reads the day that tidy_fix stores. Only the first 10 characters are parsed, so a time after the
// date does no harm. No connection, no row or a shorter text gives none, which check_db_size
// treats as not tidied.
std::optional<api::Day> last_tidy(const HubAppContext& ctx) {
    auto [turn, conn] = check_connection(ctx);
    if (!conn) return std::nullopt;
    auto stored = hub_setting(**conn, "last_tidy_at");
    if (!stored || stored->size() < 10) return std::nullopt;
    return api::parse_date(std::string_view(*stored).substr(0, 10));
}

// The local day, because last_tidy_at is stored as a local date; a UTC day could differ by one
// near midnight.
api::Day local_today() {
    const auto l = clock::local_now();
    return api::Day{std::chrono::year(l.year), std::chrono::month(static_cast<unsigned>(l.month)),
                    std::chrono::day(static_cast<unsigned>(l.day))};
}

// Adapts a plain check function to the agent's interface. It shares ownership of the context,
// which must not be null because run dereferences it.
class Entry : public zelwyn::AppCheck {
public:
    using Fn = CheckResult (*)(const HubAppContext&);
    Entry(std::string_view id, std::string_view title, Fn fn, std::shared_ptr<HubAppContext> ctx)
        : id_(id), title_(title), fn_(fn), ctx_(std::move(ctx)) {}
    std::string_view id() const override { return id_; }
    std::string_view title() const override { return title_; }
    // Each check runs on a thread of its own for the diagnosis: at long work's priority.
    CheckResult run() const override {
        lower_to_long_work_priority();
        return fn_(*ctx_);
    }

private:
    // Views, not copies: the text must outlive the entry, as the literals in app_check_list do.
    std::string_view id_;
    std::string_view title_;
    Fn fn_;
    std::shared_ptr<HubAppContext> ctx_;
};

}  // namespace

bool port_answers(std::uint16_t port) {
    PrinterTimeouts t;
    t.probe = kPortProbe;
    return printer_answers("127.0.0.1:" + std::to_string(port), t);
}

std::string format_db_size(std::uint64_t bytes) {
    // Adding kMiB - 1 before dividing rounds up: 1 byte gives 1 MB and 1,048,577 bytes give 2 MB.
    // The sum can't overflow because bytes is below 1 GiB here. 1,073,741,823 bytes still read
    // 1024 MB, while 1,610,612,736 read 1.5 GB.
    if (bytes < kGiB) return fmt::format("{} MB", (bytes + kMiB - 1) / kMiB);
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

// A connection or query that fails says nothing about the data, so it ends as a warning to run
// again and not as damage.
CheckResult check_db_integrity(const HubAppContext& ctx) {
    const auto not_run = check_advice(check_result(CheckLevel::warn, "Not run", "The database was busy"), "Run diagnosis again");
    std::optional<std::string> first;
    {
        auto [turn, conn] = check_connection(ctx);
        if (!conn) return not_run;
        auto read = db::read_first_text(**conn, "PRAGMA quick_check");
        if (!read) return not_run;
        first = std::move(*read);
    }
    // SQLite answers with the single row ok when it finds nothing, otherwise with rows that
    // describe problems, so the first row decides. No row at all counts as failed.
    if (first && *first == "ok") return check_result(CheckLevel::ok, "Passed", "The database checked out");
    return check_advice(check_result(CheckLevel::bad, "Failed", "The database check found damage"), "Get help from Zelwyn");
}

// Below 1 GiB the size alone decides and the tidy date doesn't matter; from there on the date
// chooses between ok and the tidy fix.
CheckResult check_db_size(const HubAppContext& ctx) {
    const auto tidied = last_tidy(ctx);
    const auto size = database_size(ctx.data_dir);
    if (!size) return check_result(CheckLevel::warn, "Unknown", "The database size can't be read");
    if (*size < kGiB) return check_result_owned(CheckLevel::ok, format_db_size(*size), "Under 1 GB");
    // A missing date counts as stale, and is tested first so that tidied isn't dereferenced when
    // empty. Whole days are compared: 89 days ago passes, 90 days ago is stale.
    const bool stale = !tidied || std::chrono::sys_days(local_today()) - std::chrono::sys_days(*tidied) >= kTidyAge;
    if (stale)
        return check_with_fix(check_result_owned(CheckLevel::warn, format_db_size(*size),
                                                 "Over 1 GB and not tidied for 3 months or more"),
                              FixKind::tidy_db);
    return check_result_owned(CheckLevel::ok, format_db_size(*size), "Over 1 GB, tidied in the last 3 months");
}

CheckResult check_test_restore(const HubAppContext& ctx) {
    auto backups = list_local_backups(ctx.data_dir / "backups");
    if (!backups || backups->empty())
        return check_with_fix(check_result(CheckLevel::bad, "No backup", "There is no backup on this PC"), FixKind::backup_now);
    // inspect_backup returns the reason for a failure, or none when the backup passes, so a value
    // here is the bad case.
    if (auto failed = inspect_backup(ctx.data_dir, backups->back()))
        return check_with_fix(check_result(CheckLevel::bad, "Failed", "The newest backup failed: " + *failed),
                              FixKind::backup_now);
    return check_result(CheckLevel::ok, "Passed", "The newest backup opens with this PC's key and has the main tables");
}

CheckResult check_backups_folder(const HubAppContext& ctx) {
    auto backups = list_local_backups(ctx.data_dir / "backups");
    const std::size_t n = backups ? backups->size() : 0;
    auto value = fmt::format("{} copies", n);
    // 30 copies still pass; the 31st brings the offer to prune.
    if (n > kMostBackups)
        return check_with_fix(check_result_owned(CheckLevel::warn, std::move(value), "More than 30 copies"),
                              FixKind::prune_backups);
    return check_result_owned(CheckLevel::ok, std::move(value), "At most 30 copies");
}

// A state that is gone, timings that can't be read and a count of 0 all end as no replies yet, at
// level ok.
CheckResult check_server_speed(const HubAppContext& ctx) {
    std::optional<TimingSummary> timings;
    if (auto state = ctx.state.lock()) timings = read_timings(*state->upkeep);
    if (!timings || timings->count == 0)
        return check_result(CheckLevel::ok, "No replies yet", "No pages were opened in the last hour");
    auto value = fmt::format("{:.2f} s", static_cast<double>(timings->average_ms) / 1000.0);
    if (timings->average_ms >= kSlowMs) {
        const auto size = database_size(ctx.data_dir);
        // A database of 1 GiB or more gets the tidy as its remedy; a smaller one, or one whose
        // size can't be read, gets a restart. The limit is inclusive: an average of exactly 500 ms
        // is already slow.
        const auto fix = size && *size >= kGiB ? FixKind::tidy_db : FixKind::restart_server;
        return check_with_fix(
            check_result_owned(CheckLevel::warn, std::move(value),
                               fmt::format("Slow: average over {} replies in the last hour", timings->count)),
            fix);
    }
    return check_result_owned(CheckLevel::ok, std::move(value),
                              fmt::format("Average over {} replies in the last hour", timings->count));
}

// Copies the port and host name while it holds the state, then lets go before the port probe and
// netsh, which can take seconds: holding on would keep a stopping server's state alive.
CheckResult check_network_sharing(const HubAppContext& ctx) {
    std::uint16_t port = 0;
    std::optional<std::string> host;
    {
        auto state = ctx.state.lock();
        if (!state) return check_result(CheckLevel::warn, "Unknown", "The app is stopping");
        if (!state->sharing->enabled) return check_result(CheckLevel::ok, "Off", "Sharing with phones and other PCs is off");
        port = state->port;
        host = mdns_host(*state->sharing);
    }
    const std::string fixed_host(std::string_view(kMdnsHostName).substr(0, kMdnsHostName.size() - 1));
    std::vector<std::string> problems;
    const bool port_ok = port_answers(port);
    if (!port_ok) problems.emplace_back("the app's port isn't answering");
    // Only a definite false counts as a problem. When netsh couldn't be run the rule is unknown
    // and isn't mentioned.
    if (auto rule = firewall_rule_found(); rule && !*rule) problems.emplace_back("the firewall rule is missing");
    if (!host) problems.push_back(fixed_host + " isn't being advertised");
    if (problems.empty())
        return check_result(CheckLevel::ok, "On", "Port, firewall rule and " + fixed_host + " are all fine");
    std::string found = "On, but ";
    for (std::size_t i = 0; i < problems.size(); ++i) found += (i ? ", " : "") + problems[i];
    // A silent port makes the result bad, since the app can't be reached at all; a missing rule or
    // name alone is a warning. With the first two problems the text reads: On, but the app's port
    // isn't answering, the firewall rule is missing.
    return check_advice(check_result(port_ok ? CheckLevel::warn : CheckLevel::bad, "Problem", found), "Get help from Zelwyn");
}

// The two counts fail separately: without the database the value is Unknown but the last-minute
// count is still shown, and without the server state that count is 0.
CheckResult check_devices_today(const HubAppContext& ctx) {
    std::optional<std::int64_t> today;
    if (auto [turn, conn] = check_connection(ctx); conn) today = count_devices_today(**conn, day_start_iso());
    std::size_t recent = 0;
    if (auto state = ctx.state.lock()) recent = count_connected_clients(*state->sharing);
    if (today)
        return check_result_owned(CheckLevel::ok, std::to_string(*today),
                                  fmt::format("{} devices signed in today, {} in the last minute", *today, recent));
    return check_result(CheckLevel::ok, "Unknown", fmt::format("{} devices in the last minute", recent));
}

CheckResult check_day_close(const HubAppContext& ctx) {
    const auto unknown = check_result(CheckLevel::warn, "Unknown", "The business days can't be read");
    std::int64_t open = 0;
    {
        auto [turn, conn] = check_connection(ctx);
        if (!conn) return unknown;
        auto day = api::current_business_day(**conn);
        if (!day) return unknown;
        // Counts days, not orders. With the 10th as the current business day the limit is the 8th:
        // an unclosed 8th with five orders adds 1, while the 9th and 10th aren't counted yet.
        auto n = db::read_count(**conn,
                                "SELECT count(DISTINCT business_day) FROM orders\n"
                                "WHERE business_day <= date(?1, ?2)\n"
                                "AND business_day NOT IN (SELECT business_day FROM day_closes)",
                                *day, fmt::format("-{} days", 2));
        if (!n) return unknown;
        open = *n;
    }
    if (open == 0) return check_result(CheckLevel::ok, "Up to date", "Every business day with orders is closed within 2 days");
    return check_advice(check_result_owned(CheckLevel::warn, fmt::format("{} days open", open),
                                           fmt::format("{} business days with orders weren't closed", open)),
                        "Close the day in Drawers");
}

CheckResult check_station_printers(const HubAppContext& ctx) {
    std::vector<std::string> printers;
    if (auto [turn, conn] = check_connection(ctx); conn) {
        auto st = (*conn)->prepare("SELECT printer FROM stations WHERE active = 1 AND printer <> ''");
        // An error while stepping ends the loop just as the last row does, and the printers read
        // until then are still tried.
        while (st) {
            auto row = st->step();
            if (!row || !*row) break;
            if (auto text = db::read_text(*st, 0)) printers.push_back(std::move(*text));
        }
    }
    if (printers.empty()) return check_result(CheckLevel::ok, "None set", "No station has a network printer");
    const PrinterTimeouts timeouts;
    std::size_t answering = 0;
    // Runs after the connection and the turn are given back, because silent printers cost their
    // timeouts one after another and the other checks would wait that long. A printer set for two
    // stations is tried and counted twice.
    for (const auto& p : printers) answering += printer_answers(p, timeouts) ? 1 : 0;
    auto value = fmt::format("{} of {}", answering, printers.size());
    if (answering == printers.size())
        return check_result_owned(CheckLevel::ok, std::move(value), "Every station printer answers");
    return check_advice(check_result_owned(CheckLevel::warn, std::move(value),
                                           fmt::format("{} station printers aren't answering", printers.size() - answering)),
                        "Check each printer is on and on the network");
}

std::vector<std::shared_ptr<zelwyn::AppCheck>> app_check_list(const std::shared_ptr<HubAppContext>& ctx) {
    struct Row {
        std::string_view id, title;
        Entry::Fn fn;
    };
    // The row order is the order of the returned list. The table is static and its texts are
    // literals, which the views kept by the entries rely on.
    static constexpr Row kChecks[] = {
        {"db_integrity", "Database integrity", check_db_integrity},
        {"db_size", "Database size", check_db_size},
        {"test_restore", "Test restore of the newest backup", check_test_restore},
        {"backups_folder", "Backups folder", check_backups_folder},
        {"server_speed", "App server speed", check_server_speed},
        {"network_sharing", "Network sharing", check_network_sharing},
        {"devices_today", "Devices today", check_devices_today},
        {"day_close", "Day close", check_day_close},
        {"station_printers", "Kitchen and bar printers", check_station_printers},
    };
    std::vector<std::shared_ptr<zelwyn::AppCheck>> out;
    for (const auto& c : kChecks) out.push_back(std::make_shared<Entry>(c.id, c.title, c.fn, ctx));
    return out;
}

}  // namespace tapfold::server
