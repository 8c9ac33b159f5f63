#!/usr/bin/env bash
# Builds into a folder: scripts/build.sh DIR BUILD_TYPE SANITIZE(ON|OFF) TESTS(ON|OFF) [TARGET...]
# (every target when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build} type=${2:-Release} sanitize=${3:-OFF} tests=${4:-ON}
targets=()
[ $# -le 4 ] || targets=(--target "${@:5}")

# The web client first: the program embeds its built files. Packages are installed again only
# when the lockfile has changed.
(
  cd web
  lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -d node_modules ] || [ "$(cat node_modules/.lock-sum 2>/dev/null)" != "$lock_sum" ]; then
    npm ci --no-audit --no-fund
    echo "$lock_sum" > node_modules/.lock-sum
  fi
  npm run --silent build
)

generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" -DTAPFOLD_SANITIZE="$sanitize" -DTAPFOLD_TESTS="$tests" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
