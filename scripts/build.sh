#!/usr/bin/env bash
# Builds into a folder: scripts/build.sh DIR BUILD_TYPE SANITIZE(ON|OFF) TESTS(ON|OFF) [TARGET...]
# (every target when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} type=${2:-Release} sanitize=${3:-OFF} tests=${4:-ON}
targets=()
[ $# -le 4 ] || targets=(--target "${@:5}")

# The web client first: the program embeds its built files.
./scripts/web-packages.sh
(cd web && npm run --silent build)

generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" -DTAPFOLD_SANITIZE="$sanitize" -DTAPFOLD_TESTS="$tests" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
