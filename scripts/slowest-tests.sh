#!/usr/bin/env bash
# Prints the slowest C++ tests of the last ctest run in a build folder: scripts/slowest-tests.sh DIR [N]
set -euo pipefail
dir=${1:-build-asan} n=${2:-10}
log="$dir/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no test log in $dir" >&2; exit 0; }
echo "Slowest C++ tests:"
# awk stops printing rather than reading less, so no part of the pipe dies of a closed pipe.
sed -nE 's/^\[ +(OK|FAILED) +\] ([A-Za-z0-9_./]+) \(([0-9]+) ms\)$/\3 \2/p' "$log" | sort -rn |
  awk -v n="$n" 'NR <= n {printf "  %7.2f s  %s\n", $1 / 1000, $2}'
