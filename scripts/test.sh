#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# the front end's tests, and the unit tests once more under AddressSanitizer and UBSan.
#
# While the page's tests run (they wait on browsers more than they use the processors), the
# sanitizer build compiles at a lower priority and the real Codex tool is installed, each in the
# background with its output in a log that is shown when it fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"

# Warnings in the project's own code fail the build here (system headers are not checked).
bash "$root/scripts/build.sh" "$root/build" -DBRIMVALE_WERROR=ON

logs="$(mktemp -d)"
background=()
trap 'for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$logs"' EXIT

# Sanitizer build: everything but the window shell and the benchmarks.
(
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DBRIMVALE_SANITIZE=ON -DBRIMVALE_WITH_GUI=OFF -DBRIMVALE_WITH_BENCHMARKS=OFF >/dev/null
  nice -n 10 cmake --build "$root/build-asan" -j"$jobs"
) >"$logs/asan-build.log" 2>&1 &
asan_build=$!
background+=("$asan_build")

# The real Codex command-line tool for the tests that check what the application passes to it
# (installed here only, never globally). Without it those tests skip and say why.
(cd "$root/tests/codex-cli" && npm ci --no-audit --no-fund --silent) >"$logs/codex-cli.log" 2>&1 &
codex_cli=$!
background+=("$codex_cli")

if [ -f "$root/desktop/web/package.json" ]; then
  # The contract tests hold the page's command wrappers and record descriptions against the
  # harness just built; naming it makes a missing or failing harness fail them.
  (cd "$root/desktop/web" && BRIMVALE_INVOKE="$root/build/bin/brimvale-invoke" npm run --silent test &&
    npm run --silent test:browser)
  bash "$root/scripts/web-bench.sh"
fi

if ! wait "$codex_cli"; then
  cat "$logs/codex-cli.log" >&2
  echo "warning: could not install the Codex tool in tests/codex-cli; its tests will skip" >&2
fi
(cd "$root/build" && xvfb-run -a ctest --output-on-failure -j"$jobs")

if ! wait "$asan_build"; then
  cat "$logs/asan-build.log" >&2
  echo "error: the sanitizer build failed" >&2
  exit 1
fi
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$jobs" -LE gui)
