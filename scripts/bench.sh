#!/usr/bin/env bash
# Builds the load benchmarks with optimisation and runs them: scripts/bench.sh [benchmark options]
# (for example --benchmark_filter=Menu). Each case prints its figures beside a baseline measured
# in the same run, and their ratio. Then the web client's start on a throttled phone, beside an
# earlier client built in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
generator=()
[ -f build-bench/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-bench "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTAPFOLD_SANITIZE=OFF -DTAPFOLD_TESTS=ON -DTAPFOLD_BENCH=ON >/dev/null
cmake --build build-bench --target tapfold_bench -j "$(nproc)"
./build-bench/bench/tapfold_bench --benchmark_counters_tabular=true "$@"
# The client on a slow phone, beside the client before it was split into per-screen files. The
# program embeds the client, so it is built first.
(cd web && npm run --silent build)
cmake --build build-bench --target tapfold -j "$(nproc)"
(cd web && npm run --silent bench -- ../build-bench/tapfold)
