#!/usr/bin/env bash
# Builds into a folder: scripts/build.sh DIR BUILD_TYPE SANITIZE(ON|OFF) TESTS(ON|OFF) [TARGET...]
# (every target when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} type=${2:-Release} sanitize=${3:-OFF} tests=${4:-ON}
targets=()
[ $# -le 4 ] || targets=(--target "${@:5}")

# The web client first: the program embeds its built files. TAPFOLD_WEB_BUILT=1: the caller has
# just built it (test.sh builds it while the rest installs).
[ "${TAPFOLD_WEB_BUILT:-}" = 1 ] || ./scripts/web-build.sh

generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
# How many processes each folder's tests are split into. On two processors or fewer the shards
# hardly run side by side, and each one starts the test program and makes its fixtures again:
# one a folder, two for the folders whose tests start the program again and again.
shards=()
if [ "$tests" = ON ]; then
  shards=(-DTAPFOLD_TEST_SHARDS=3 -DTAPFOLD_PROGRAM_TEST_SHARDS=6)
  [ "$(nproc)" -gt 2 ] || shards=(-DTAPFOLD_TEST_SHARDS=1 -DTAPFOLD_PROGRAM_TEST_SHARDS=2)
fi
# The compiler frees the memory it no longer uses each time its heap has grown by a set amount,
# and our unity sources grow it to 3-4 GB. Where there are 3 GB of memory for each compile run
# side by side, it first frees past 1 GB: about a sixteenth less compile time, for a few tenths
# of a gigabyte more at each compile's peak.
memory_mb=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1024 ))
roomy=OFF
[ "$memory_mb" -lt $(( 3072 * $(nproc) )) ] || roomy=ON
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" -DTAPFOLD_SANITIZE="$sanitize" -DTAPFOLD_TESTS="$tests" \
  -DTAPFOLD_ROOMY_COMPILES="$roomy" "${shards[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
