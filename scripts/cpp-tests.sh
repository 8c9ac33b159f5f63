#!/usr/bin/env bash
# Builds every C++ test program of a test tree and runs them: scripts/cpp-tests.sh DIR NICE
# The build runs at the lowest priority; the tests at NICE (0 to 19).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 tests_nice=$2
started=$SECONDS

# The kernel shares the processors between sessions first, and only then between a session's
# own processes by their nice (autogroups): a build niced in the session of the browser tests
# still took half of what the browser, which runs in a session of its own, asked for. Run in a
# session of its own (setsid), this sets the nice of the whole session. Without autogroups there
# is no such file, and the nice of each process is all there is.
session_nice() {
  [ -w /proc/self/autogroup ] || return 0
  # Others than root may change it only once a tenth of a second, across the machine.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    { echo "$1" > /proc/self/autogroup; } 2>/dev/null && return 0
    sleep 0.1
  done
}

session_nice 19
nice -n 19 cmake --build "$dir" -j "$(nproc)" || { echo "the C++ build failed"; exit 1; }
echo "the C++ build took $(( SECONDS - started )) s"

# At least four shards at once: a shard that starts the program leaves its processor idle while
# the program starts.
session_nice "$tests_nice"
nice -n "$tests_nice" ctest --test-dir "$dir" --output-on-failure -j "$(( $(nproc) > 4 ? $(nproc) : 4 ))"
echo "the C++ build and tests took $(( SECONDS - started )) s"
