#!/usr/bin/env bash
# Builds into a folder: scripts/build.sh DIR BUILD_TYPE SANITIZE(ON|OFF) TESTS(ON|OFF)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} type=${2:-Release} sanitize=${3:-OFF} tests=${4:-ON}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTAPFOLD_SANITIZE="$sanitize" -DTAPFOLD_TESTS="$tests" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)"
