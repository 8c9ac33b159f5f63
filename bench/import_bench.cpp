// The CSV import of a 20,000-line pack of past sales, and what it does to rounds sent meanwhile:
// their p99 while the import runs beside the p99 of the same rounds with no import, in the same
// run. An import takes the writers' turn once, for its writes only, so a round waits at most
// that long; the database's busy time-out (5 s) is the bound it must stay under.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "load.hpp"
#include "rounds.hpp"
#include "venue.hpp"

namespace tapfold::bench {
namespace {

constexpr int kPackLines = 20000;
constexpr int kClients = 4;

// Bills of four lines on the last 30 nights, paid in cash, by card or by Orange Money.
std::string sales_pack() {
    const char* items[] = {"Gin and tonic", "Wings", "Club soda", "Gin and tonic"};
    const char* paid[] = {"cash", "card", "om"};
    std::string text = "bill,days_ago,time,item,qty,waiter,paid_by\n";
    for (int line = 0; line < kPackLines; ++line) {
        const int bill = line / 4, n = line % 4;
        text += "P" + std::to_string(bill) + "," + std::to_string(1 + bill % 30) + "," +
                std::to_string(19 + (bill % 5)) + ":" + std::to_string(10 + n * 11) + "," + items[n] + "," +
                std::to_string(1 + n % 2) + ",Owner," + paid[bill % 3] + "\n";
    }
    return nlohmann::json{{"files", {{{"name", "past-sales.csv"}, {"text", text}}}}}.dump();
}

// Rounds from `clients` threads, each to a bill of its own, until `keep_going` answers false
// (checked before each round; every client sends at least one).
Latencies rounds_while(Venue& v, const RoundMenu& menu, const std::vector<std::int64_t>& bills,
                       const std::function<bool()>& keep_going) {
    static std::atomic<int> sent{0};
    std::atomic<std::size_t> next{0};
    Latencies out;
    std::mutex mutex;
    {
        std::vector<std::jthread> threads;
        for (int c = 0; c < kClients; ++c)
            threads.emplace_back([&] {
                std::vector<double> mine;
                int failed = 0;
                do {
                    const auto bill = bills[next++ % bills.size()];
                    const auto start = std::chrono::steady_clock::now();
                    const auto res = v.send("POST", "/api/orders/" + std::to_string(bill) + "/items",
                                            round_body(menu, "import-bench-" + std::to_string(sent++)));
                    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    if (res.status != 200) ++failed;
                } while (keep_going());
                std::lock_guard lock(mutex);
                out.ms.insert(out.ms.end(), mine.begin(), mine.end());
                out.failures += failed;
            });
    }
    std::ranges::sort(out.ms);
    return out;
}

void ImportSalesPackWhileRoundsRun(benchmark::State& state) {
    static Venue v;  // a venue of its own: no other case's closed nights or bills
    static const RoundMenu menu = seed_round_menu(v);
    const auto body = sales_pack();
    for (auto _ : state) {
        const auto bills = seed_open_bills(v, 2000);
        int base_left = kClients * 50;
        std::mutex base_mutex;
        const auto base = rounds_while(v, menu, bills, [&] {
            std::lock_guard lock(base_mutex);
            return --base_left > 0;
        });

        std::atomic<bool> importing{true};
        long import_status = 0;
        double import_s = 0;
        Latencies during;
        {
            std::jthread importer([&] {
                const auto start = std::chrono::steady_clock::now();
                test::ClientRequest req{"POST", v.server.url("/api/import/csv"), body,
                                        {v.owner_cookie, "Content-Type: application/json"}, 120'000};
                import_status = test::http(req).status;
                import_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                importing = false;
            });
            during = rounds_while(v, menu, bills, [&] { return importing.load(); });
        }
        state.counters["import_s"] = import_s;
        state.counters["import_ok"] = import_status == 200 ? 1 : 0;
        state.counters["rounds_during"] = static_cast<double>(during.ms.size());
        state.counters["p50_ms"] = during.percentile(50);
        state.counters["p99_ms"] = during.percentile(99);
        state.counters["max_ms"] = during.ms.empty() ? 0 : during.ms.back();
        state.counters["base_p50_ms"] = base.percentile(50);
        state.counters["base_p99_ms"] = base.percentile(99);
        state.counters["p99_ratio"] = during.percentile(99) / std::max(base.percentile(99), 1e-3);
        state.counters["busy_timeout_ms"] = 5000;
        state.counters["failures"] = during.failures + base.failures;
    }
}

}  // namespace

BENCHMARK(ImportSalesPackWhileRoundsRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace tapfold::bench
