#pragma once
// Reads on a loaded venue beside the same reads on a baseline venue, reported side by side.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "load.hpp"
#include "venue.hpp"

namespace tapfold::bench {

// One read, under its counter name, asked `times` times in a row.
struct Read {
    std::string name, path;
    int times = 1;
};

// Each read's median on the loaded venue beside the same on the baseline, and their ratio, as
// {name}_p50_ms, {name}_base_p50_ms and {name}_p50_ratio, with the seeding time and failures.
inline void compare_reads(benchmark::State& state, const Venue& baseline_venue, const Venue& loaded_venue,
                          double seed_s, const std::vector<Read>& reads) {
    for (auto _ : state) {
        int failures = 0;
        for (const auto& r : reads) {
            const auto baseline = measure(1, r.times, [&] { return baseline_venue.get(r.path); });
            const auto loaded = measure(1, r.times, [&] { return loaded_venue.get(r.path); });
            state.counters[r.name + "_p50_ms"] = loaded.percentile(50);
            state.counters[r.name + "_base_p50_ms"] = baseline.percentile(50);
            state.counters[r.name + "_p50_ratio"] = loaded.percentile(50) / std::max(baseline.percentile(50), 1e-3);
            failures += loaded.failures + baseline.failures;
        }
        state.counters["seed_s"] = seed_s;
        state.counters["failures"] = failures;
    }
}

}  // namespace tapfold::bench
