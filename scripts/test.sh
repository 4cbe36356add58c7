#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# the front end's tests, the unit tests once more under AddressSanitizer and UBSan, and those of
# what threads share as the window closes under ThreadSanitizer.
#
# The steps come in two lines side by side once the normal build has ended with every processor: the
# sanitizer build with every processor (the small thread sanitizer build beside it with a quarter of
# them), then the benchmarks' build, and beside them the normal tree's tests and then the page's
# tests (these mostly wait their turn to start processes, which compilers seldom do). Once the
# builds have ended, the two sanitizer trees' tests and the page's browser tests with its benchmark
# start, and the window tests follow the page's tests, one at a time (no compiler runs beside
# these: beside a compile, the window tests' waits for the page once ran out); the queue benchmark
# last. Each background job writes a log that is shown when it fails or ends.
#
# Why not everything at once: on a virtual machine like CI's, a processor switched between more
# programs than there are processors pays for it in every program's time, and starting a process
# takes its turn machine-wide. Measured here on 8 processors: the normal build alone at 8 jobs took
# 169 s and 21 processor minutes, at 16 jobs 264 s and 31; 3,200 starts of a small program took
# some 7 s whether one loop or eight ran them, and eight burnt six times the processor time
# waiting on each other. The two trees' tests side by side at 4 jobs each took 218 s and 23
# processor minutes, at 2 jobs each 234 s and 13; the sanitizer build took 166 s alone and 248 s
# beside the normal tests at 2 jobs, which took 125 s alone: 43 s less than one after the other.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"
# The tests of each tree run a quarter as many at once as there are processors (at least two):
# more at once mostly wait on each other's process starts, and burn processor time that the builds
# and the browser beside them need.
test_jobs=$((jobs / 4 > 2 ? jobs / 4 : 2))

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
# tens of megabytes, eight compilers at once), and the tests' repositories and homes; 2 GiB leaves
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

# The application as it ships, fully optimised (-O3), so that a fault only full optimisation brings
# out fails its tests. Warnings in the project's own code fail the build here (system headers are
# not checked). It embeds the page, so it builds the page first when it changed (npm ci and Vite).
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMVALE_WERROR=ON -DBRIMVALE_BUILD_WEB="$with_web" \
  -DBRIMVALE_ALL_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build" -j"$jobs"
stamp "the build"

# From here two lines side by side: the builds in the background, the tests in the foreground.
built="$logs/built"
(
  # The thread sanitizer build: only the tests of what threads share as the window closes (target
  # thread_checked_tests, label threads), without the page, the window and the benchmarks: some
  # three processor minutes. Beside the sanitizer build, with a quarter of the processors: alone
  # with every processor it took a minute, most of it waiting on one compile (the core library).
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMVALE_SANITIZE_THREAD=ON \
    -DBRIMVALE_WITH_GUI=OFF -DBRIMVALE_WITH_BENCHMARKS=OFF -DBRIMVALE_BUILD_WEB=OFF -DBRIMVALE_WERROR=ON >/dev/null
  cmake --build "$root/build-tsan" -j"$test_jobs" --target thread_checked_tests &
  thread_build=$!
  # The sanitizer build: everything but the window shell and the benchmarks.
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMVALE_SANITIZE=ON \
    -DBRIMVALE_WITH_GUI=OFF -DBRIMVALE_WITH_BENCHMARKS=OFF -DBRIMVALE_BUILD_WEB="$with_web" -DBRIMVALE_WERROR=ON >/dev/null
  cmake --build "$root/build-asan" -j"$jobs"
  stamp "the sanitizer build"
  wait "$thread_build"
  stamp "the thread sanitizer build"
  # Every other benchmark is built, not run, so that none rots unseen. Nothing the tests use is
  # built again by it.
  cmake --build "$root/build" -j"$jobs" --target benchmarks
  stamp "the benchmarks' build"
  touch "$built"
) >"$logs/builds.log" 2>&1 </dev/null &
builds=$!
background+=("$builds")

# Waits until both builds have ended; stops the run with their log when they failed.
wait_for_builds() {
  until [ -e "$built" ]; do
    if ! kill -0 "$builds" 2>/dev/null; then
      wait_for "$builds" "$logs/builds.log" "the sanitizer builds or the benchmarks' build failed"
    fi
    sleep 1
  done
}

if ! wait "$codex_cli"; then
  cat "$logs/codex-cli.log" >&2
  echo "warning: could not install the Codex tool in tests/codex-cli; its tests will skip" >&2
fi

# The tests that need no window, beside the builds.
(cd "$root/build" && xvfb-run -a ctest --output-on-failure -j"$test_jobs" -LE gui)
skipped "$root/build" "the tests"
stamp "the tests"

if [ "$with_web" = ON ]; then
  # The contract tests hold the page's command wrappers and record descriptions against the
  # harness just built; naming it makes a missing or failing harness fail them.
  (cd "$web" && BRIMVALE_INVOKE="$root/build/bin/brimvale-invoke" BRIMVALE_DIFF_PROBE="$root/build/bin/brimvale-diff-probe" \
    npm run --silent test -- --maxWorkers="$test_jobs" && stamp "the page's tests")
fi

wait_for_builds
cat "$logs/builds.log"

# The page's browser tests and its benchmark, from here to the end beside the other tests. Four of
# the browser tests' files run at once (package.json): two at once took 277 s of an 826 s run and
# ended it; four at once took 189 s of a 776 s run, which the sanitizer tests then ended.
if [ "$with_web" = ON ]; then
  (cd "$web" && nice -n 5 npm run --silent test:browser &&
    nice -n 5 bash "$root/scripts/web-bench.sh" && stamp "the page's browser tests and benchmark") >"$logs/page.log" 2>&1 </dev/null &
  page=$!
  background+=("$page")
fi

# The sanitizer tree's tests, a little lower in priority. Not lower than that: at nice 10 they ran
# fifteen to twenty times slower than alone.
(
  cd "$root/build-asan"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 5 ctest --output-on-failure -j"$test_jobs" -LE gui
  skipped "$root/build-asan" "the sanitizer tests"
  stamp "the sanitizer tests"
) >"$logs/asan.log" 2>&1 </dev/null &
asan=$!
background+=("$asan")

# The thread sanitizer tree's tests, beside them too. ThreadSanitizer as g++ 12 ships it maps its
# shadow memory at fixed addresses that a kernel randomising 32 bits of every address (vm.mmap_rnd_bits,
# some distributions' default) may already have used ("unexpected memory mapping"): its tests run
# with addresses not randomised, where the kernel lets a program ask for that. Two tests of one
# thread that push 64 MiB through the codec (52 of its 60 processor seconds) run in the two other
# trees only: there is nothing shared between threads in them to check.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
(
  cd "$root/build-tsan"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    GTEST_FILTER='-StateFile.AWriteThatCouldNotBeReadBackIsRefusedAndTheFileStays:StateFile.APreparedChangeThatFailsStagesNothing' \
    nice -n 5 "${norandom[@]}" ctest --output-on-failure -j"$test_jobs" -L threads
  skipped "$root/build-tsan" "the thread sanitizer tests"
  stamp "the thread sanitizer tests"
) >"$logs/tsan.log" 2>&1 </dev/null &
tsan=$!
background+=("$tsan")

# The window tests (label gui: the real window, the walks through WebKitWebDriver, the
# demonstration). Each of them starts the X server it needs itself (Xvfb -displayfd, a free
# display number taken by the server), so none of them needs xvfb-run.
# One at a time: they end well before the sanitizer tests and the browser tests that end the run,
# and a second window beside them slowed all three. Measured in fresh clones an hour apart (their
# builds took 216 and 209 s): two at once took 113 s and the run 867 s in 99.5 processor minutes;
# one at a time 164 s, and the run 840 s in 96 processor minutes.
(cd "$root/build" && ctest --output-on-failure -j1 -L gui)
skipped "$root/build" "the window tests"
stamp "the window tests"

wait_for "$asan" "$logs/asan.log" "the sanitizer tests failed"
cat "$logs/asan.log"
wait_for "$tsan" "$logs/tsan.log" "the thread sanitizer tests failed"
cat "$logs/tsan.log"

if [ "$with_web" = ON ]; then
  wait_for "$page" "$logs/page.log" "the page's browser tests or its benchmark failed"
  cat "$logs/page.log"
fi

# The patch preview queue as the page calls it beside git's own check of the same text, over 1, 5
# and 20 files, one file among 60,000 and a 1 MB diff (bench/queue_bench.cpp): it prints its
# figures and ratios, which a loaded machine moves, so they fail nothing; a preview it cannot
# queue or check fails the run.
# Last, with the machine to itself.
"$root/build/bin/queue_bench"
stamp "the queue benchmark"
