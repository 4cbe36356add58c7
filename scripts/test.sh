#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# the front end's tests, and the unit tests once more under AddressSanitizer and UBSan.
#
# Three things start at once: the sanitizer build and then its tests; the normal build and then
# its tests; at a lower priority the page's browser tests with its benchmark. Both builds embed the
# page and so build it first if it changed (npm ci and Vite, taking turns: one builds, the others
# find it built), while their compilers start on the rest. Every benchmark is built (only the
# queue's is run) beside the tests, and the window tests run last, once every build is done. Each
# background job writes a log that is shown when it fails, and the sanitizer tests' log after the
# normal tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"
# The two builds run side by side and share the processors: given all of them each, twice as many
# compilers as processors took turns on them, and the same builds needed about a sixth more
# processor time. The normal build gets five eighths of them: it builds the tests at full
# optimisation, and its tests and then the window tests wait for it, while the sanitizer tree's
# tests, which start after its own build, take less time than those two steps together (on 8
# processors, with half each, the sanitizer tests were done some 280 s before the window tests).
normal_jobs=$(((jobs * 5 + 4) / 8))
asan_jobs=$((jobs - normal_jobs + 1))
# The tests run half as many at once as there are processors (at least two). Most of them start
# processes (git above all, over twenty thousand times in a run), and starting one takes its turn
# machine-wide on a virtual machine like CI's: here 800 starts took 3.2 s whether one loop or
# eight ran them, while eight loops burnt ten times the processor time waiting on each other.
# Each test tree alone at 8 jobs against 4 took as long (the normal tests 96 s against 91 s, the
# sanitizer tests 135 s against 125 s, the window tests 58 s against 54 s) and twice the
# processor time (11 and 16 minutes against 6 and 8), which the builds beside them then lacked.
test_jobs=$((jobs / 2 > 2 ? jobs / 2 : 2))

logs="$(mktemp -d)"
scratch=""
background=()
# However the run ends (a failure, Ctrl-C, a closed terminal, a TERM), the background jobs end
# and the logs and the scratch folder go: a signal ends the run with 128 plus its number, which
# runs this same EXIT trap. The jobs are waited for before their folders are removed.
finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ "$status" -ne 0 ]; then
    for pid in "${background[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
    for pid in "${background[@]}"; do wait "$pid" 2>/dev/null || true; done
  fi
  # A test's own helpers (a guarded git group, a fake server) may outlive the job that started
  # them by the watcher's grace, still writing there: the removal is tried again until they end.
  local tries=0
  until rm -rf "$logs" ${scratch:+"$scratch"} 2>/dev/null || [ "$tries" -ge 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  rm -rf "$logs" ${scratch:+"$scratch"}
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The tests' temporary homes, repositories and data folders (and the compilers' temporary files)
# live in memory where the machine has a memory file system: on disk, every state file's and
# git's fsync waited behind the builds' gigabytes of writes, and the tests that save most ran
# ten to fifteen times slower beside the builds than alone.
# Only where the memory file system has room for the run, though: a container's is often 64 MB.
# What the run needs there at its peak: the overfill test's 63.5 MiB previews file and its staged
# copy, in both trees at once, the compilers' temporary files (a joined group's assembly runs to
# tens of megabytes, nine compilers at once), and the tests' repositories and homes; 2 GiB leaves
# room for all of them. Without that room the run stays on the disk's temporary folder.
scratch_need_kib=$((2 * 1024 * 1024))
shm_free_kib="$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')" || shm_free_kib=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${shm_free_kib:-0}" -ge "$scratch_need_kib" ] &&
  scratch="$(mktemp -d /dev/shm/brimvale-test.XXXXXX 2>/dev/null)"; then
  export TMPDIR="$scratch"
else
  echo "test run: temporary files on disk (/dev/shm has ${shm_free_kib:-no} KiB free of the $scratch_need_kib KiB the run needs)"
fi
# Each background job runs in a process group of its own (job control), so that a run that stops
# early ends the whole job, its compilers and test workers included, not just its shell. A run
# that passed has waited for every job. With job control a background job would keep the
# terminal as its input (and be stopped if it read it), so each reads /dev/null.
set -m

# Tells how long the run has taken when a step ends (the sanitizer job's lines are in its log).
stamp() { echo "test run: $1 after ${SECONDS} s"; }

# Tells which tests of the ctest run just made in tree $1 skipped, and why, from ctest's log of the
# run (which keeps the output of the tests that passed too): a GoogleTest that skips (GTEST_SKIP:
# no pid namespace, no system call filter here) passes in ctest's own count.
skipped() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk -v what="$2" '
    /: Skipped$/ { getline why; next }
    /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { n++; names = names "\n  " $4 ": " why; why = "" }
    END { printf "test run: %d of %s skipped%s\n", n, what, (n ? ":" names : "") }' "$log"
}

# Waits for a background job; on failure shows its log and stops with the message.
wait_for() {
  local pid="$1" log="$2" message="$3"
  if ! wait "$pid"; then
    cat "$log" >&2
    echo "error: $message" >&2
    exit 1
  fi
}

# The real Codex command-line tool for the tests that check what the application passes to it
# (installed here only, never globally, and again only when its lock file changed). Without it
# those tests skip and say why.
bash "$root/scripts/npm-install.sh" "$root/tests/codex-cli" >"$logs/codex-cli.log" 2>&1 </dev/null &
codex_cli=$!
background+=("$codex_cli")

web="$root/desktop/web"
with_web=OFF
if [ -f "$web/package.json" ]; then with_web=ON; fi

# Sanitizer build (everything but the window shell and the benchmarks), and its tests as soon as
# it is built: a little lower in priority, so that the window tests beside them keep their pace.
# Not lower than the page's tests: at nice 10 they ran fifteen to twenty times slower than alone,
# and a request's time limit ran out under that load.
(
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMVALE_SANITIZE=ON \
    -DBRIMVALE_WITH_GUI=OFF -DBRIMVALE_WITH_BENCHMARKS=OFF -DBRIMVALE_BUILD_WEB="$with_web" -DBRIMVALE_WERROR=ON >/dev/null
  cmake --build "$root/build-asan" -j"$asan_jobs"
  touch "$logs/asan-built"
  stamp "the sanitizer build"
  cd "$root/build-asan"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 5 ctest --output-on-failure -j"$test_jobs" -LE gui
  skipped "$root/build-asan" "the sanitizer tests"
  stamp "the sanitizer tests"
) >"$logs/asan.log" 2>&1 </dev/null &
asan=$!
background+=("$asan")

if [ "$with_web" = ON ]; then
  (bash "$root/scripts/web-build.sh" && cd "$web" && nice -n 5 npm run --silent test:browser &&
    nice -n 5 bash "$root/scripts/web-bench.sh" && stamp "the page's browser tests and benchmark") >"$logs/page.log" 2>&1 </dev/null &
  page=$!
  background+=("$page")
fi

# The application as it ships, fully optimised (-O3), so that a fault only full optimisation brings
# out fails its tests. Warnings in the project's own code fail the build here (system headers are
# not checked).
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_WERROR=ON -DBRIMVALE_BUILD_WEB="$with_web" \
  -DBRIMVALE_ALL_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build" -j"$normal_jobs"
stamp "the build"

# Every other benchmark is built, not run, so that none rots unseen: at a low priority beside the
# tests below, where the machine is busy anyway (as a step of its own at the end, it added its
# whole time to the run's), and done before the window tests and the queue's figures start, so
# that no compiler runs beside them. Nothing the tests use is built again by it.
(nice -n 10 cmake --build "$root/build" -j"$normal_jobs" --target benchmarks && stamp "the benchmarks' build") \
  >"$logs/benchmarks.log" 2>&1 </dev/null &
benchmarks=$!
background+=("$benchmarks")

if ! wait "$codex_cli"; then
  cat "$logs/codex-cli.log" >&2
  echo "warning: could not install the Codex tool in tests/codex-cli; its tests will skip" >&2
fi

if [ "$with_web" = ON ]; then
  # The contract tests hold the page's command wrappers and record descriptions against the
  # harness just built; naming it makes a missing or failing harness fail them. They run beside
  # the tests below.
  (cd "$web" && BRIMVALE_INVOKE="$root/build/bin/brimvale-invoke" BRIMVALE_DIFF_PROBE="$root/build/bin/brimvale-diff-probe" \
    npm run --silent test -- --maxWorkers="$test_jobs" && stamp "the page's tests") >"$logs/vitest.log" 2>&1 </dev/null &
  vitest=$!
  background+=("$vitest")
fi

# The tests that need no window, beside the sanitizer build.
(cd "$root/build" && xvfb-run -a ctest --output-on-failure -j"$test_jobs" -LE gui)
skipped "$root/build" "the tests"
stamp "the tests"

if [ "$with_web" = ON ]; then
  wait_for "$vitest" "$logs/vitest.log" "the page's tests failed"
  cat "$logs/vitest.log"
fi

# The window tests (label gui: the real window, the walks through WebKitWebDriver, the
# demonstration) wait until no compiler runs: beside a compile their waits for the page ran out.
# They keep the normal priority; the sanitizer tests and the page's tests run lower.
wait_for "$benchmarks" "$logs/benchmarks.log" "the benchmarks' build failed"
tail -n 1 "$logs/benchmarks.log"
while [ ! -e "$logs/asan-built" ]; do
  if ! kill -0 "$asan" 2>/dev/null; then
    wait_for "$asan" "$logs/asan.log" "the sanitizer build failed"
    break
  fi
  sleep 1
done
# Each of them starts the X server it needs itself (Xvfb -displayfd, a free display number taken
# by the server), so none of them needs xvfb-run.
(cd "$root/build" && ctest --output-on-failure -j"$test_jobs" -L gui)
skipped "$root/build" "the window tests"
stamp "the window tests"

# The patch preview queue as the page calls it beside git's own check of the same text, over 1, 5
# and 20 files and a 1 MB diff (bench/queue_bench.cpp): it prints its figures and ratios, which a
# loaded machine moves, so they fail nothing; a preview it cannot queue or check fails the run.
"$root/build/bin/queue_bench"
stamp "the queue benchmark"

if [ "$with_web" = ON ]; then
  wait_for "$page" "$logs/page.log" "the page's browser tests or its benchmark failed"
  cat "$logs/page.log"
fi

wait_for "$asan" "$logs/asan.log" "the sanitizer build or its tests failed"
cat "$logs/asan.log"

