#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
started=$SECONDS
# Node and npm first: the web client's packages, its build and its unit tests need nothing else,
# and run while the rest installs, most of which is waiting on the download.
./scripts/install-deps.sh web
mkdir -p build-asan
background=()
trap 'for job in "${background[@]}"; do kill -- -"$job" 2>/dev/null || true; done' EXIT
trap 'exit 130' INT TERM

# The web client is built, and then its unit tests run, beside the rest of the install and the
# program's build: the tests mostly wait on their pages' timers and use little of the processors,
# and the install and the build, niced, fill the rest without slowing them. The job says "built"
# on its output once the client is built (the program embeds it), and only then; its own output
# goes to files, shown once the program is built. It gets a process group of its own, so
# stopping the script stops all of it.
web_build_log=build-asan/web-build.log
unit_log=build-asan/web-unit-tests.log
set -m
coproc WEB_CLIENT {
  ./scripts/web-build.sh < /dev/null > "$web_build_log" 2>&1 || exit
  echo built
  exec >&-
  unit_started=$SECONDS
  (cd web && npm test && echo "the web client's unit tests took $(( SECONDS - unit_started )) s") < /dev/null > "$unit_log" 2>&1
}
web_job=$WEB_CLIENT_PID
exec {web_built}<&"${WEB_CLIENT[0]}"
set +m
background+=("$web_job")

nice -n 19 ./scripts/install-deps.sh
if ! read -r -u "$web_built" _; then
  cat "$web_build_log"
  echo "the web client's build failed" >&2
  exit 1
fi
exec {web_built}<&-
cat "$web_build_log"

# The program first, and its test-key build: the browser tests need nothing else.
TAPFOLD_WEB_BUILT=1 nice -n 19 ./scripts/build.sh build-asan Debug ON ON tapfold tapfold-test-keys
program_took=$(( SECONDS - started ))
unit_status=0
wait "$web_job" || unit_status=$?
cat "$unit_log"
[ "$unit_status" -eq 0 ] || { echo "the web client's unit tests failed (exit status $unit_status)" >&2; exit "$unit_status"; }
unit_took=$(sed -n "s/^the web client's unit tests took \([0-9]*\) s$/\1/p" "$unit_log")

# A quarter of the sanitizer's default quarantine of freed memory: the default's 256 MB, filled
# and faulted in afresh by every process, doubled what each start of the program costs (its key
# derivation frees millions of small blocks), and a freed block still waits out 64 MB of other
# frees before it is handed out again.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64

# The C++ test programs build beside the browser tests, at the lowest priority, so the build never
# holds up the browser tests: it takes what they leave idle. The C++ tests start as soon as their
# build is done, while the browser tests may still run: every test holds on a busy machine. They
# run at the normal priority when there are more than two processors; on two or fewer, somewhat
# niced. The job runs in a session of its own (see scripts/cpp-tests.sh), which
# is its process group too, so stopping the script stops all of it. Its output goes to a file,
# shown once both are done so the two don't mix.
cpp_log=build-asan/cpp-tests.log
rm -f build-asan/Testing/Temporary/LastTest.log  # the slowest-tests list reads this run's only
cpp_tests_nice=0
[ "$(nproc)" -gt 2 ] || cpp_tests_nice=10
cpp_started=$SECONDS
setsid -w ./scripts/cpp-tests.sh build-asan "$cpp_tests_nice" < /dev/null > "$cpp_log" 2>&1 &
cpp_job=$!
background+=("$cpp_job")

# The end-to-end tests against the program just built. Their output is kept too, so a failure's
# account can be shown again at the very end.
e2e_log=build-asan/e2e-tests.log
owner_pin=$(sed -n 's/^TAPFOLD_INITIAL_OWNER_PIN:STRING=//p' build-asan/CMakeCache.txt)
web_status=0
e2e_started=$SECONDS
(
  cd web
  TAPFOLD_BIN="$PWD/../build-asan/tapfold" TAPFOLD_KEYED_BIN="$PWD/../build-asan/tests/tapfold-test-keys" \
    TAPFOLD_OWNER_PIN="${owner_pin:-1234}" python3 ../scripts/adopting.py npm run e2e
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
# The processors' time of the whole run: this shell's own and that of every process it waited for,
# with theirs (every background job is waited for above; the browsers' processes, which outlive
# the browser they belong to, through scripts/adopting.py). A builtin in a command substitution runs
# in a child that waited for nothing, so the figures go through a file.
times > build-asan/run-times.txt
cpu_took=$(awk '{ for (i = 1; i <= NF; i++) { split($i, t, "m"); s += t[1] * 60 + t[2] } } END { printf "%.0f", s }' \
  build-asan/run-times.txt)
echo "Installs and the program's build took ${program_took} s, the web client's unit tests beside them ${unit_took} s;" \
  "the end-to-end tests took ${e2e_took} s; the C++ part went on ${cpp_after} s after them; the whole run took" \
  "$(( SECONDS - started )) s and ${cpu_took} s of the processors' time."
[ "$web_status" -eq 0 ] && [ "$cpp_status" -eq 0 ]
