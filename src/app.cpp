#include "app.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <source_location>
#include <string_view>
#include <thread>

#include "build_info.hpp"
#include "db/key.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/restore.hpp"
#include "desktop/page_bridge.hpp"
#include "desktop/shell.hpp"
#include "desktop/tray.hpp"
#include "folder_lock.hpp"
#include "log.hpp"
#include "agent.hpp"
#include "backups/backup.hpp"
#include "backups/cloud_copy.hpp"
#include "server/embedded_files.hpp"
#include "hub/hub.hpp"
#include "server/listener.hpp"
#include "backups/restore.hpp"
#include "orders/client_ref.hpp"
#include "server/runtime.hpp"
#include "server/state.hpp"
#include "server/supervisor.hpp"
#include "stations/print_jobs.hpp"

namespace tapfold {
namespace fs = std::filesystem;

namespace {

// The exit code when a second stop signal cuts the drain short (as a shell reports Ctrl-C).
constexpr int kStoppedAtOnce = 130;

constexpr const char* kUsage = "usage: tapfold [--headless] [--data-dir DIR] [--port N]";

// A set-up step that cannot go on: the program ends with the step's text and the error. Once
// the crash hook is in (step 3), the stop also leaves a crash report for the maker.
[[noreturn]] void stop(std::string_view step, const std::string& detail,
                       std::source_location where = std::source_location::current()) {
    const std::string text = std::string(step) + ": " + detail;
    zelwyn::report_panic(text, fs::path(where.file_name()).filename().string() + ":" + std::to_string(where.line()), "main");
    std::fflush(stdout);
    std::cerr << text << std::endl;
    std::exit(1);
}

template <class T>
T or_stop(Result<T> r, std::string_view step, std::source_location where = std::source_location::current()) {
    if (!r) stop(step, r.error().debug(), where);
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The daily upkeep: old closed request references go, and a backup is made when due.
void schedule_daily_upkeep(server::Runtime& rt, std::shared_ptr<server::ServerState> state,
                           std::chrono::milliseconds delay) {
    rt.run_after(delay, [&rt, state] {
        auto logger = log::get("tapfold_lib");
        if (auto pruned = db::write_tx(state->pool, server::api::prune_closed_client_refs); !pruned)
            logger->error("forgetting old closed request references failed: {}", pruned.error().display());
        if (server::backup_due(state->data_dir, 20)) {
            if (auto made = server::backup_now(*state)) {
                logger->info("automatic backup written: {}", made->local.string());
                if (made->copy.status == server::CloudCopyStatus::Failed)
                    logger->error("automatic cloud-folder copy failed: {}", made->copy.error);
            } else {
                logger->error("automatic backup failed: {}", made.error().display());
            }
        }
        schedule_daily_upkeep(rt, state, std::chrono::hours(24));
    });
}

// When the first daily upkeep with its backup check runs: 30 s after the start, so the start
// itself stays light. TAPFOLD_FIRST_BACKUP_CHECK moves it to a number of seconds, or switches
// this run's upkeep and automatic backups off with "off": a test that counts backups or times
// its own steps says when one is made.
std::optional<std::chrono::seconds> first_backup_check() {
    constexpr std::chrono::seconds kDefault{30};
    const char* setting = std::getenv("TAPFOLD_FIRST_BACKUP_CHECK");
    if (!setting || !*setting) return kDefault;
    const std::string_view text = setting;
    if (text == "off") return std::nullopt;
    unsigned seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc{} || end != text.data() + text.size()) return kDefault;
    return std::chrono::seconds(seconds);
}

// The program's icon, from the client's files compiled into the program.
Result<std::string_view> default_window_icon() {
    for (const auto& f : server::embedded_files())
        if (f.path == "app-icon.png") return f.data;
    return fail(Error::io("the build has no app-icon.png"));
}

// The first stop signal ends the shell's event loop, after which the server drains; a second
// one ends the program at once, as a stuck drain shouldn't need SIGKILL.
void watch_stop_signals(std::shared_ptr<desktop::Shell> shell, sigset_t signals) {
    std::thread([shell, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        shell->quit(0);
        sigwait(&signals, &signal);
        constexpr std::string_view line = "stopping at once\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(kStoppedAtOnce);
    }).detach();
}

// The tray icon and its menu: Show and Quit.
Result<void> make_tray(desktop::Shell& shell, std::string_view main_window) {
    desktop::TraySpec tray;
    tray.tooltip = "Tapfold";
    tray.icon_png = or_stop(default_window_icon(), "default window icon");
    tray.menu = {{"show", "Show"}, {"quit", "Quit"}};
    tray.on_menu = [&shell, window = std::string(main_window)](std::string_view id) {
        desktop::tray_menu_event(shell, window, id);
    };
    tray.on_icon = [&shell](desktop::TrayIconEvent e) { desktop::tray_icon_event(shell, e); };
    return shell.make_tray(std::move(tray));
}

}  // namespace

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--data-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return std::unexpected("--data-dir needs a folder");
            o.data_dir = fs::path(args[++i]);
        } else if (a == "--port") {
            if (i + 1 >= args.size()) return std::unexpected("--port needs a number");
            const auto& v = args[++i];
            unsigned n = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc{} || p != v.data() + v.size() || n == 0 || n > 65535)
                return std::unexpected("--port must be a number from 1 to 65535");
            o.first_port = static_cast<std::uint16_t>(n);
        } else {
            return std::unexpected("unknown argument: " + a);
        }
    }
    return o;
}

Result<fs::path> default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "tapfold";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "tapfold";
    return fail(Error::io("neither XDG_DATA_HOME nor HOME is set"));
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::cerr << options.error() << "\n" << kUsage << std::endl;
        return 2;
    }
    // The stop signals are blocked in every thread (main blocks them before any library starts
    // one), so they wait for the sigwait below instead of killing the process mid-request.
    // Blocking them again here keeps that true wherever run is called from.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Whatever umask the program was started with, everything it makes is its user's alone:
    // folders 0700, files 0600 (SQLite makes the database's side files, and the backups, as it
    // sees fit otherwise).
    ::umask(077);
    log::init();
    auto logger = log::get("tapfold_lib");

    // The shell: the desktop window and tray, or neither with --headless.
    std::shared_ptr<desktop::Shell> shell;
    if (options->headless) {
        shell = desktop::make_headless_shell();
    } else if (auto window_shell = desktop::make_window_shell()) {
        shell = *window_shell;
    } else {
        std::cerr << "running the application failed: " << window_shell.error().debug() << std::endl;
        return 1;
    }
    watch_stop_signals(shell, stop_signals);

    // 1-2. The data folder, owner-only: it holds the database key.
    fs::path data_dir = options->data_dir ? *options->data_dir : or_stop(default_data_dir(), "resolve app data dir");
    or_stop(create_data_folder(data_dir), "create app data dir");
    // One program per data folder, before anything else in it is touched: a second one would
    // share the database's write-ahead log with this one and delete it on its way out.
    auto claim = or_stop(claim_data_folder(data_dir), "lock app data dir");
    if (!claim.lock.held()) {
        const std::string text = claim.refused.empty() ? already_running_text(claim.other_port) : claim.refused;
        std::cerr << text << std::endl;
        shell->tell("Tapfold", text);
        return 1;
    }
    for (const auto& closed : claim.made_owner_only)
        logger->warn("the {} {} could be changed by other users: it is now this user's alone (0700)",
                     closed == data_dir ? "data folder" : "folder", closed.string());
    if (claim.closed_to_others > 0)
        logger->warn("{} files or folders of the data folder {} were open to other users: they are now this user's "
                     "alone",
                     claim.closed_to_others, data_dir.string());
    // SQLite never opens the database through a link: the folder is named once, links resolved,
    // so a link on the way to it (a home folder moved to another disk) is not taken for one.
    std::error_code unresolved;
    data_dir = fs::canonical(data_dir, unresolved);
    if (unresolved) stop("resolve app data dir", unresolved.message());
    // 3. From here on a fatal stop leaves a crash report.
    zelwyn::install_crash_hook(data_dir, TAPFOLD_VERSION);
    start_fault_drill();
    // 4. The key.
    std::string key = or_stop(db::load_or_create_db_key(data_dir), "load or create db key");
    // 5. A staged restore.
    std::optional<db::AppliedRestore> restored;
    if (auto applied = db::apply_pending_restore(data_dir)) {
        restored = *applied;
        if (restored) logger->info("restored the database from a backup");
    } else {
        logger->error("restoring a backup failed: {}", applied.error().text);
    }
    // 6-8. The database.
    auto pool = or_stop(db::open_pool((data_dir / "bar.db").string(), key), "open database pool");
    key.assign(key.size(), '\0');
    or_stop(db::run_migrations(pool), "run schema migrations");
    or_stop(db::bootstrap_owner(pool), "bootstrap default admin");
    if (restored) server::record_applied_restore(pool, *restored);
    // Work files of a backup, copy or restore staging that a hard exit or a power cut cut off.
    server::remove_cut_off_work_files(pool, data_dir);
    // 9. The LAN port.
    auto listener = or_stop(server::bind_lan_listener(options->first_port), "bind LAN server port");
    claim.lock.note_port(listener.port);
    // 10-11. Shared state with the mDNS responder (sharing starts off), and the support link.
    auto state = server::new_server_state(pool, listener.port, data_dir, server::start_mdns_responder());
    state->main_pc = installed_on_main_pc();
    // An update install ends the program like a stop signal: the wait below wakes, the server
    // stops taking requests and lets running ones end, and the database closes on the way out.
    state->close_for_update = [] { ::kill(::getpid(), SIGTERM); };
    server::start_hub_agent(state);
    // Station tickets a stop left waiting for their printer print now or are marked.
    if (auto resumed = server::resume_waiting_tickets(state->pool, *state->printing); !resumed)
        logger->error("taking up the tickets left waiting to print failed: {}", resumed.error().display());
    else if (resumed->queued + resumed->marked + resumed->cut_off > 0)
        logger->info("tickets left waiting to print: {} printing now, {} marked as not sent, {} cut off mid-send and "
                     "marked as maybe on paper",
                     resumed->queued, resumed->marked, resumed->cut_off);
    // 12. The server and the daily upkeep with its backup check.
    server::Runtime runtime(server::default_io_threads());
    server::LanServer lan(runtime, state, listener);
    if (const auto first = first_backup_check()) schedule_daily_upkeep(runtime, state, *first);
    else logger->warn("automatic backups are off in this run");

    // 13-14. The main window on the client, always through loopback so it passes the LAN gate.
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port);
    const std::string title = "Tapfold \u2014 port " + std::to_string(listener.port);
    shell->on_page_command([&shell = *shell](std::string_view command, const nlohmann::json& args) {
        return desktop::answer_page_command(shell, command, args);
    });
    or_stop(shell->make_window({.label = "main", .title = title, .url = url, .width = 1320, .height = 880}),
            "create main window");
    // 15-16. The tray; a failure here ends the program with it.
    if (auto tray = make_tray(*shell, "main"); !tray) {
        std::cerr << "running the application failed: " << tray.error().debug() << std::endl;
        return 1;
    }
    log::print_line(title);

    int code = shell->run();
    logger->info("stopping");
    return code;
}

}  // namespace tapfold
