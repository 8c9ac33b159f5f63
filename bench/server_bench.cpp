// The server under a venue's load. Each case prints its figures beside a baseline measured in
// the same run, and the ratio of the two.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "compare.hpp"
#include "load.hpp"
#include "close/day_summary.hpp"
#include "core/util.hpp"
#include "rounds.hpp"
#include "venue.hpp"

namespace tapfold::bench {
namespace {

// The venue of the menu and floor reads: the full catalogue and floor, seeded once and only
// read after that.
Venue& menu_venue() {
    static Venue v;
    v.seed_menu_and_floor();
    return v;
}

// The venue of the station screens' polls: a night of tickets, seeded once and only read.
Venue& tickets_venue() {
    static Venue v;
    v.seed_night_of_tickets();
    return v;
}

void report_latency(benchmark::State& state, const Latencies& measured, const Latencies& baseline) {
    state.counters["p50_ms"] = measured.percentile(50);
    state.counters["p99_ms"] = measured.percentile(99);
    state.counters["base_p50_ms"] = baseline.percentile(50);
    state.counters["base_p99_ms"] = baseline.percentile(99);
    state.counters["p99_ratio"] = measured.percentile(99) / std::max(baseline.percentile(99), 1e-3);
    state.counters["failures"] = measured.failures + baseline.failures;
}

// Memory after 16 sign-ins at once (each hashes its PIN with 19 MiB), beside the memory before.
void SignInsInParallelMemory(benchmark::State& state) {
    auto& v = venue();
    for (auto _ : state) {
        const double before = resident_mib();
        auto l = measure(16, 1, [&] { return v.sign_in_owner(); });
        const double after = resident_mib();
        state.counters["rss_before_mib"] = before;
        state.counters["rss_after_mib"] = after;
        state.counters["rss_ratio"] = after / before;
        state.counters["p99_ms"] = l.percentile(99);
        state.counters["failures"] = l.failures;
    }
}

// A settings read while eight writers queue to change the settings, beside the same read with
// no writers.
void SettingsReadWhileWritersQueue(benchmark::State& state) {
    auto& v = venue();
    const std::string settings = v.get("/api/settings").body;
    for (auto _ : state) {
        const auto read = [&] { return v.get("/api/settings"); };
        const auto baseline = measure(1, 200, read);
        std::atomic<bool> stop{false};
        std::atomic<int> writes{0};
        std::vector<std::jthread> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back([&] {
                while (!stop) {
                    v.send("PUT", "/api/settings", settings);
                    ++writes;
                }
            });
        const auto loaded = measure(1, 200, read);
        stop = true;
        writers.clear();
        report_latency(state, loaded, baseline);
        state.counters["writes"] = writes.load();
    }
}

// Reads of a path at 1 and 30 clients, beside server info (no database) at the same count.
void ReadAtConcurrency(benchmark::State& state, Venue& v, const std::string& path, std::vector<std::string> headers = {},
                       long status = 200) {
    const int clients = static_cast<int>(state.range(0));
    const int per_client = clients == 1 ? 300 : 20;
    for (auto _ : state) {
        const auto baseline = measure(clients, per_client, [&] { return v.get("/api/server-info"); });
        const auto loaded = measure(clients, per_client, [&] { return v.get(path, headers); }, status);
        report_latency(state, loaded, baseline);
    }
}

void SettingsRead(benchmark::State& state) { ReadAtConcurrency(state, venue(), "/api/settings"); }

void MenuRead(benchmark::State& state) { ReadAtConcurrency(state, menu_venue(), "/api/menu"); }

// The phones' usual visit: they hold the menu's tag and get 304 while nothing changed.
void MenuReadWithTag(benchmark::State& state) {
    const std::string tag = menu_venue().get("/api/menu").header("etag");
    ReadAtConcurrency(state, menu_venue(), "/api/menu", {"If-None-Match: " + tag}, 304);
}

void FloorRead(benchmark::State& state) { ReadAtConcurrency(state, menu_venue(), "/api/floor"); }

// The detail of a 40-line bill in a database holding a million order lines, beside the same
// bill read on a new database. Each line's voided and moved quantities are looked up among all
// order lines, so this shows whether that lookup goes through an index.
void OrderDetailAmongAMillionLines(benchmark::State& state) {
    Venue fresh, busy;
    const auto seed_start = std::chrono::steady_clock::now();
    busy.seed_order_history(1'000'000);
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    const auto fresh_path = "/api/orders/" + std::to_string(fresh.seed_forty_line_bill());
    const auto busy_path = "/api/orders/" + std::to_string(busy.seed_forty_line_bill());
    for (auto _ : state) {
        const auto baseline = measure(1, 200, [&] { return fresh.get(fresh_path); });
        const auto loaded = measure(1, 200, [&] { return busy.get(busy_path); });
        state.counters["p50_ms"] = loaded.percentile(50);
        state.counters["base_p50_ms"] = baseline.percentile(50);
        state.counters["p50_ratio"] = loaded.percentile(50) / std::max(baseline.percentile(50), 1e-3);
        state.counters["seed_s"] = seed_s;
        state.counters["failures"] = loaded.failures + baseline.failures;
    }
}

// Rounds of three lines (one drawing a two-line recipe, two stations) sent through the API by
// 1 and 8 clients at once, beside the same rows written in raw transactions one after another
// on a side connection to the same file. Each round goes to a bill of its own, on a venue of
// this case's own.
void RoundsPerSecond(benchmark::State& state) {
    static Venue v;
    static const RoundMenu menu = seed_round_menu(v);
    const int clients = static_cast<int>(state.range(0));
    const int per_client = clients == 1 ? 300 : 60;
    const int rounds = clients * per_client;
    static std::atomic<int> sent{0};  // client references stay unique across the cases
    for (auto _ : state) {
        const double raw_rate = raw_rounds_per_second(v, menu, seed_open_bills(v, rounds));
        const auto bills = seed_open_bills(v, rounds);
        std::atomic<int> next{0};
        const auto start = std::chrono::steady_clock::now();
        const auto l = measure(clients, per_client, [&] {
            const auto bill = bills[static_cast<std::size_t>(next++)];
            return v.send("POST", "/api/orders/" + std::to_string(bill) + "/items",
                          round_body(menu, "bench-" + std::to_string(sent++)));
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double api_rate = rounds / seconds;
        state.counters["rounds_per_s"] = api_rate;
        state.counters["raw_rounds_per_s"] = raw_rate;
        state.counters["rate_ratio"] = api_rate / raw_rate;
        state.counters["p50_ms"] = l.percentile(50);
        state.counters["p99_ms"] = l.percentile(99);
        state.counters["failures"] = l.failures;
    }
}

// The station screens' poll (every 4 s from each screen) over a night of 500 tickets, for all
// stations and for one.
void StationListPoll(benchmark::State& state) { ReadAtConcurrency(state, tickets_venue(), "/api/tickets"); }

void StationListPollOneStation(benchmark::State& state) {
    ReadAtConcurrency(state, tickets_venue(), "/api/tickets?station=2");
}

// A station screen's poll when nobody bumps tickets: 7,000 open tickets of the last ten hours
// beside 50, for one station and for all; and the poll of 30 screens holding the list's tag
// on the 7,000, beside the same 30 screens asking for server info.
void UnbumpedTicketsRead(benchmark::State& state) {
    Venue few, piled;
    const auto seed_start = std::chrono::steady_clock::now();
    few.seed_unbumped_tickets(50);
    piled.seed_unbumped_tickets(7'000);
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    const std::string tag = piled.get("/api/tickets?station=2").header("etag");
    const auto with_tag = [&] { return piled.get("/api/tickets?station=2", {"If-None-Match: " + tag}); };
    for (auto _ : state) {
        int failures = 0;
        for (const auto& [name, path] : {std::pair{"station", "/api/tickets?station=2"}, {"all", "/api/tickets"}}) {
            const auto baseline = measure(1, 50, [&] { return few.get(path); });
            const auto loaded = measure(1, 50, [&] { return piled.get(path); });
            state.counters[std::string(name) + "_7000_p50_ms"] = loaded.percentile(50);
            state.counters[std::string(name) + "_50_p50_ms"] = baseline.percentile(50);
            state.counters[std::string(name) + "_p50_ratio"] =
                loaded.percentile(50) / std::max(baseline.percentile(50), 1e-3);
            failures += loaded.failures + baseline.failures;
        }
        const auto info = measure(30, 20, [&] { return piled.get("/api/server-info"); });
        const auto tagged = measure(30, 20, with_tag, 304);
        state.counters["tagged30_p50_ms"] = tagged.percentile(50);
        state.counters["info30_p50_ms"] = info.percentile(50);
        state.counters["tagged30_p50_ratio"] = tagged.percentile(50) / std::max(info.percentile(50), 1e-3);
        state.counters["seed_s"] = seed_s;
        state.counters["failures"] = failures + info.failures + tagged.failures;
    }
}

// The day summary and the close of a night of 2,000 bills and 10,000 lines, beside the same on
// a quiet night of 20 bills and 100 lines. The summary is read straight from the database; the
// close goes through the API (it works the summary out once more and stores it as the Z report).
void NightSummaryAndClose(benchmark::State& state) {
    Venue quiet, busy;
    const std::string day = "2024-05-01";
    quiet.seed_paid_night(day, 20, 5);
    busy.seed_paid_night(day, 2'000, 5);
    const auto summary_ms = [&](Venue& v) {
        auto conn = v.server.db.conn();
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!server::api::day_summary(*conn, day)) throw std::runtime_error("the day summary failed");
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    const auto close_ms = [&](Venue& v) {
        const auto start = std::chrono::steady_clock::now();
        const auto res = v.send("POST", "/api/day/close", nlohmann::json{{"day", day}}.dump());
        if (res.status != 200) throw std::runtime_error("the close answered " + std::to_string(res.status) + " " + res.body);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const double quiet_summary = summary_ms(quiet), busy_summary = summary_ms(busy);
        const double quiet_close = close_ms(quiet), busy_close = close_ms(busy);
        state.counters["summary_ms"] = busy_summary;
        state.counters["base_summary_ms"] = quiet_summary;
        state.counters["summary_ratio"] = busy_summary / std::max(quiet_summary, 1e-3);
        state.counters["close_ms"] = busy_close;
        state.counters["base_close_ms"] = quiet_close;
        state.counters["close_ratio"] = busy_close / std::max(quiet_close, 1e-3);
    }
}

// The stock overview, the movement history of one item and the deliveries report of 30 days on
// a ledger of a million movements, each beside the same read on a ledger of a thousand.
void StockReadsOnAMillionMoves(benchmark::State& state) {
    Venue fresh, busy;
    const auto seed_start = std::chrono::steady_clock::now();
    busy.seed_stock_ledger(1'000'000);
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    fresh.seed_stock_ledger(1'000);
    compare_reads(state, fresh, busy, seed_s,
                  {{"overview", "/api/stock", 50},
                   {"item_moves", "/api/stock/moves?item=17", 50},
                   {"deliveries", "/api/stock/receipts", 50}});
}

// The dashboard and the day report of a night of 2,000 bills and 10,000 lines, and the items
// report over 90 such nights, each beside the same read where every night had 20 bills. Both
// venues have the full menu and floor, with its 40 open bills.
void ReportsOfBusyNights(benchmark::State& state) {
    constexpr int kNights = 90;
    Venue quiet, busy;
    quiet.seed_menu_and_floor();
    busy.seed_menu_and_floor();
    const std::string today = quiet.get("/api/dashboard").json()["businessDay"];
    const auto night = [&](int back) {
        const auto day = server::api::parse_date(today);
        if (!day) throw std::runtime_error("the dashboard's business day is not a date");
        return server::api::format_day(std::chrono::sys_days{*day} - std::chrono::days{back});
    };
    const auto seed_start = std::chrono::steady_clock::now();
    for (int back = 0; back < kNights; ++back) {
        quiet.seed_paid_night(night(back), 20, 5);
        busy.seed_paid_night(night(back), 2'000, 5);
    }
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    compare_reads(state, quiet, busy, seed_s,
                  {{"dashboard", "/api/dashboard", 20},
                   {"day_report", "/api/reports/day", 10},
                   {"items_90_nights", "/api/reports/items?from=" + night(kNights - 1) + "&to=" + today, 5}});
}

}  // namespace

BENCHMARK(SignInsInParallelMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsReadWhileWritersQueue)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsRead)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MenuRead)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MenuReadWithTag)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FloorRead)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OrderDetailAmongAMillionLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RoundsPerSecond)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StationListPoll)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StationListPollOneStation)->Arg(1)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnbumpedTicketsRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NightSummaryAndClose)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StockReadsOnAMillionMoves)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReportsOfBusyNights)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace tapfold::bench

BENCHMARK_MAIN();
