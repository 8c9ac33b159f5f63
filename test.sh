#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
started=$SECONDS
./scripts/install-deps.sh
# The program first, and its test-key build: the browser tests need nothing else.
./scripts/build.sh build-asan Debug ON ON tapfold tapfold-test-keys
# A quarter of the sanitizer's default quarantine of freed memory: the default's 256 MB, filled
# and faulted in afresh by every process, doubled what each start of the program costs (its key
# derivation frees millions of small blocks), and a freed block still waits out 64 MB of other
# frees before it is handed out again.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64

# The C++ test programs build beside the web client's tests, niced, so the build never holds up
# the program the browser talks to. The C++ tests start as soon as their build is done, while the
# browser tests may still run: every test holds on a busy machine. They run at the normal
# priority when there are more than two processors; on two or fewer, somewhat niced, so they fill
# what the browser tests leave idle without making those, the longer part, end later. At least
# four shards run at once: a shard that starts the program leaves its processor idle while the
# program starts. Their output goes to a file, shown once both are done so the two don't mix.
# The job gets a process group of its own, so stopping the script stops all of it.
cpp_log=build-asan/cpp-tests.log
rm -f build-asan/Testing/Temporary/LastTest.log  # the slowest-tests list reads this run's only
cpp_tests_nice=0
e2e_workers=()
# On two processors or fewer the browser tests run one file at a time: two at once end them only a
# little sooner, and leave the C++ build beside them nothing.
[ "$(nproc)" -gt 2 ] || { cpp_tests_nice=10; e2e_workers=(-- --maxWorkers=1); }
shards_at_once=$(( $(nproc) > 4 ? $(nproc) : 4 ))
set -m
cpp_started=$SECONDS
(
  nice -n 19 cmake --build build-asan -j "$(nproc)" < /dev/null || { echo "the C++ build failed"; exit 1; }
  echo "the C++ build took $(( SECONDS - cpp_started )) s"
  nice -n "$cpp_tests_nice" ctest --test-dir build-asan --output-on-failure -j "$shards_at_once" < /dev/null
  echo "the C++ build and tests took $(( SECONDS - cpp_started )) s"
) > "$cpp_log" 2>&1 &
cpp_job=$!
set +m
trap 'kill -- -"$cpp_job" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

# The web client: unit tests, then the end-to-end tests against the program just built. Their
# output is kept too, so a failure's account can be shown again at the very end.
e2e_log=build-asan/e2e-tests.log
owner_pin=$(sed -n 's/^TAPFOLD_INITIAL_OWNER_PIN:STRING=//p' build-asan/CMakeCache.txt)
(cd web && npm test)
web_status=0
e2e_started=$SECONDS
(
  cd web
  TAPFOLD_BIN="$PWD/../build-asan/tapfold" TAPFOLD_KEYED_BIN="$PWD/../build-asan/tests/tapfold-test-keys" \
    TAPFOLD_OWNER_PIN="${owner_pin:-1234}" npm run e2e "${e2e_workers[@]}"
) 2>&1 | tee "$e2e_log" || web_status=$?
e2e_took=$(( SECONDS - e2e_started ))

cpp_status=0
wait "$cpp_job" || cpp_status=$?
cpp_after=$(( SECONDS - e2e_started - e2e_took ))
echo
echo "C++ test programs (build and tests):"
cat "$cpp_log"
if [ "$web_status" -ne 0 ]; then
  echo
  echo "The end-to-end tests' failures again (all of their output is above the C++ tests'):"
  if grep -q 'Failed Suites\|Failed Tests\|Errors ' "$e2e_log"; then
    sed -n '/Failed Suites\|Failed Tests\|Errors /,$p' "$e2e_log" | head -n 300
  else
    tail -n 80 "$e2e_log"
  fi
  echo "the end-to-end tests failed (exit status $web_status)" >&2
fi
[ "$cpp_status" -eq 0 ] || echo "the C++ build or tests failed (exit status $cpp_status)" >&2
# The ten slowest, so a test that became slow is seen when it lands, and how long the parts took:
# a C++ part going on after the browser tests is what holds the run up.
./scripts/slowest-tests.sh build-asan 10
echo "The end-to-end tests took ${e2e_took} s; the C++ part went on ${cpp_after} s after them; the whole run took $(( SECONDS - started )) s."
[ "$web_status" -eq 0 ] && [ "$cpp_status" -eq 0 ]
