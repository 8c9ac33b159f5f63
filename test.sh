#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build-asan Debug ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The web client: unit tests, then the end-to-end tests against the program just built.
owner_pin=$(sed -n 's/^TAPFOLD_INITIAL_OWNER_PIN:STRING=//p' build-asan/CMakeCache.txt)
(
  cd web
  npm test
  TAPFOLD_BIN="$PWD/../build-asan/tapfold" TAPFOLD_KEYED_BIN="$PWD/../build-asan/tests/tapfold-test-keys" \
    TAPFOLD_OWNER_PIN="${owner_pin:-1234}" npm run e2e
)

status=0
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || status=$?
# The ten slowest, so a test that became slow is seen when it lands.
./scripts/slowest-tests.sh build-asan 10
exit "$status"
