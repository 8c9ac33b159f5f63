#!/usr/bin/env bash
# Builds into a folder: scripts/build.sh DIR BUILD_TYPE SANITIZE(ON|OFF) TESTS(ON|OFF)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} type=${2:-Release} sanitize=${3:-OFF} tests=${4:-ON}
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" -DTAPFOLD_SANITIZE="$sanitize" -DTAPFOLD_TESTS="$tests" >/dev/null
cmake --build "$dir" -j "$(nproc)"
