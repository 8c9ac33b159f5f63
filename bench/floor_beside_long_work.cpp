// The floor's reads and writes while long work runs beside them: 30 devices polling and 8
// cashiers at work on a venue with history, alone, then with a manager's report loop, then with
// a backup every half second. Each read's and write's p50/p99 is printed beside the plain
// phase's, and their ratio. Run the whole program on two cores (taskset -c A,B) to see a small
// PC's share.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sched.h>

#include <benchmark/benchmark.h>

#include "core/util.hpp"
#include "load.hpp"
#include "rounds.hpp"
#include "venue.hpp"

namespace tapfold::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPhase = std::chrono::seconds(15);
constexpr auto kPollEvery = std::chrono::milliseconds(500);
constexpr int kPollers = 30, kCashiers = 8;
constexpr int kHistoryNights = 60, kBillsANight = 300, kTonightsBills = 2'000;

// Every answer's time by kind, for one phase.
struct Timings {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> ms;
    int failures = 0;
    void add(const std::string& kind, double taken, bool ok) {
        std::lock_guard lock(mutex);
        ms[kind].push_back(taken);
        if (!ok) ++failures;
    }
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Latencies sorted(std::vector<double> v) {
    Latencies l;
    l.ms = std::move(v);
    std::sort(l.ms.begin(), l.ms.end());
    return l;
}

// Sleeps until `next`, or until the phase ends; false when it ended.
bool wait_until(std::stop_token& stop, Clock::time_point next) {
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        if (now >= next) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(next - now, std::chrono::milliseconds(50)));
    }
    return false;
}

struct FloorLoad {
    Venue& v;
    RoundMenu menu;
    std::atomic<int> refs{0};

    void poll(std::stop_token stop, Timings& t, int device) {
        static const std::pair<const char*, const char*> reads[] = {
            {"floor", "/api/floor"}, {"menu", "/api/menu"}, {"orders", "/api/orders"}, {"tickets", "/api/tickets"}};
        const auto& [kind, path] = reads[device % 4];
        // Phones hold the menu's tag and are answered 304 while it is unchanged.
        std::vector<std::string> headers;
        if (std::string_view(kind) == "menu") headers.push_back("If-None-Match: " + v.get(path).header("etag"));
        // Devices start spread over the half second, as phones do.
        auto next = Clock::now() + kPollEvery * device / kPollers;
        while (wait_until(stop, next)) {
            next += kPollEvery;
            const auto start = Clock::now();
            const auto res = v.get(path, headers);
            t.add(kind, ms_since(start), res.status == (headers.empty() ? 200 : 304));
        }
    }

    // A cashier opens a tab, sends a round to it and pays it, one step every half second.
    void cashier(std::stop_token stop, Timings& t, int who) {
        auto next = Clock::now() + kPollEvery * who / kCashiers;
        while (true) {
            if (!wait_until(stop, next)) return;
            next += kPollEvery;
            auto start = Clock::now();
            const std::string label = "Cashier " + std::to_string(who);
            auto opened = v.send("POST", "/api/orders", nlohmann::json{{"kind", "TAB"}, {"label", label}}.dump());
            t.add("open", ms_since(start), opened.status == 200);
            if (opened.status != 200) continue;
            const auto bill = "/api/orders/" + std::to_string(opened.json()["id"].get<std::int64_t>());

            if (!wait_until(stop, next)) return;
            next += kPollEvery;
            start = Clock::now();
            auto round = v.send("POST", bill + "/items", round_body(menu, "floor-" + std::to_string(refs++)));
            t.add("round", ms_since(start), round.status == 200);
            if (round.status != 200) continue;
            const double balance = round.json()["totals"]["balance"];

            if (!wait_until(stop, next)) return;
            next += kPollEvery;
            start = Clock::now();
            auto paid = v.send("POST", bill + "/payments", nlohmann::json{{"method", "CASH"}, {"amount", balance}}.dump());
            t.add("pay", ms_since(start), paid.status == 200);
        }
    }

    // One phase of the floor's load, with `beside` looping on a thread of its own if given.
    void phase(Timings& t, const std::function<void(std::stop_token)>& beside, Clock::duration length = kPhase) {
        std::vector<std::jthread> threads;
        for (int d = 0; d < kPollers; ++d) threads.emplace_back([&, d](std::stop_token s) { poll(s, t, d); });
        for (int c = 0; c < kCashiers; ++c) threads.emplace_back([&, c](std::stop_token s) { cashier(s, t, c); });
        if (beside) threads.emplace_back(beside);
        std::this_thread::sleep_for(length);
        for (auto& th : threads) th.request_stop();
    }
};

// The night's reports a manager opens, one after another, over and over.
void report_loop(std::stop_token stop, const Venue& v, const std::string& today, const std::string& month_ago,
                 int& done) {
    const std::string reports[] = {"/api/reports/day", "/api/dashboard", "/api/day/" + today + "/summary",
                                   "/api/reports/items?from=" + month_ago + "&to=" + today,
                                   "/api/reports/waiters?from=" + month_ago + "&to=" + today,
                                   "/api/reports/voids?from=" + month_ago + "&to=" + today, "/api/reports/open-tabs"};
    while (!stop.stop_requested())
        for (const auto& path : reports) {
            if (stop.stop_requested()) break;
            if (v.get(path).status == 200) ++done;
        }
}

// A backup (and its cloud copy, when a folder is set), then half a second's pause, over and over.
void backup_loop(std::stop_token stop, const Venue& v, int& done) {
    while (!stop.stop_requested()) {
        if (v.send("POST", "/api/backups", "{}").status == 200) ++done;
        wait_until(stop, Clock::now() + std::chrono::milliseconds(500));
    }
}

void FloorBesideLongWork(benchmark::State& state) {
    Venue v;
    v.seed_menu_and_floor();
    v.seed_night_of_tickets();
    FloorLoad load{v, seed_round_menu(v)};
    const std::string today = v.get("/api/dashboard").json()["businessDay"];
    const auto night = [&](int back) {
        const auto day = server::api::parse_date(today);
        if (!day) throw std::runtime_error("the dashboard's business day is not a date");
        return server::api::format_day(std::chrono::sys_days{*day} - std::chrono::days{back});
    };
    for (int back = 1; back <= kHistoryNights; ++back) v.seed_paid_night(night(back), kBillsANight, 5);
    v.seed_paid_night(today, kTonightsBills, 5);
    {
        // The bill and ticket counters go on from the numbers the seeding used.
        auto conn = v.server.db.conn();
        for (const char* sql : {"INSERT INTO counters (name, value) VALUES ('order', (SELECT max(order_no) FROM orders)) "
                                "ON CONFLICT(name) DO UPDATE SET value = excluded.value",
                                "INSERT INTO counters (name, value) VALUES ('ticket', (SELECT max(ticket_no) FROM tickets)) "
                                "ON CONFLICT(name) DO UPDATE SET value = excluded.value"})
            if (!conn->exec(sql))
                throw std::runtime_error("the counters couldn't be set");
    }
    if (const auto drawer = v.send("POST", "/api/shifts", R"({"openingFloat": 0})"); drawer.status != 200)
        std::printf("the Owner's drawer didn't open (%ld %s): payments will fail\n", drawer.status, drawer.body.c_str());

    for (auto _ : state) {
        // A first few seconds unmeasured: the seeded pages come into the cache.
        Timings warm_up, plain, reports, backups;
        load.phase(warm_up, {}, std::chrono::seconds(5));
        int reports_done = 0, backups_done = 0;
        load.phase(plain, {});
        load.phase(reports, [&](std::stop_token s) { report_loop(s, v, today, night(30), reports_done); });
        load.phase(backups, [&](std::stop_token s) { backup_loop(s, v, backups_done); });

        std::printf("\n%-8s | %-18s | %-18s | %-18s | %-12s\n", "kind", "plain p50 / p99", "reports p50 / p99",
                    "backups p50 / p99", "p99 ratios");
        for (const char* kind : {"floor", "menu", "orders", "tickets", "open", "round", "pay"}) {
            const auto p = sorted(plain.ms[kind]), r = sorted(reports.ms[kind]), b = sorted(backups.ms[kind]);
            const double base99 = std::max(p.percentile(99), 1e-3);
            std::printf("%-8s | %6.1f / %6.1f ms  | %6.1f / %6.1f ms  | %6.1f / %6.1f ms  | %4.2f / %4.2f\n", kind,
                        p.percentile(50), p.percentile(99), r.percentile(50), r.percentile(99), b.percentile(50),
                        b.percentile(99), r.percentile(99) / base99, b.percentile(99) / base99);
            const std::string k = kind;
            state.counters[k + "_p99_ms"] = p.percentile(99);
            state.counters[k + "_reports_p99_ratio"] = r.percentile(99) / base99;
            state.counters[k + "_backups_p99_ratio"] = b.percentile(99) / base99;
        }
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        sched_getaffinity(0, sizeof cpus, &cpus);
        std::printf("reports read: %d, backups made: %d, failed answers: %d / %d / %d, on %d cores\n\n", reports_done,
                    backups_done, plain.failures, reports.failures, backups.failures, CPU_COUNT(&cpus));
        state.counters["failures"] = plain.failures + reports.failures + backups.failures;
        state.counters["reports"] = reports_done;
        state.counters["backups"] = backups_done;
    }
}

}  // namespace

BENCHMARK(FloorBesideLongWork)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace tapfold::bench
