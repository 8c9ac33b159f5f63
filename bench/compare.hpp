#pragma once
// Reads on a loaded venue beside the same reads on a baseline venue, reported side by side.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "load.hpp"
#include "venue.hpp"

namespace tapfold::bench {

// For each (name, path): `samples` reads on each venue, one client at a time, reported as
// {name}_p50_ms, {name}_base_p50_ms and {name}_p50_ratio, with the seeding time and failures.
inline void compare_reads(benchmark::State& state, const Venue& baseline, const Venue& loaded,
                          const std::vector<std::pair<std::string, std::string>>& reads, int samples, double seed_s) {
    int failures = 0;
    for (const auto& [name, path] : reads) {
        const auto base = measure(1, samples, [&] { return baseline.get(path); });
        const auto load = measure(1, samples, [&] { return loaded.get(path); });
        state.counters[name + "_p50_ms"] = load.percentile(50);
        state.counters[name + "_base_p50_ms"] = base.percentile(50);
        state.counters[name + "_p50_ratio"] = load.percentile(50) / std::max(base.percentile(50), 1e-3);
        failures += load.failures + base.failures;
    }
    state.counters["seed_s"] = seed_s;
    state.counters["failures"] = failures;
}

}  // namespace tapfold::bench
