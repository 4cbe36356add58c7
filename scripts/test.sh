#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests,
# the front end's tests, and the unit tests once more under AddressSanitizer and UBSan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"

# Warnings in the project's own code fail the build here (system headers are not checked).
bash "$root/scripts/build.sh" "$root/build" -DBRIMVALE_WERROR=ON
if [ -f "$root/desktop/web/package.json" ]; then
  (cd "$root/desktop/web" && npm run --silent test && npm run --silent test:browser)
  bash "$root/scripts/web-bench.sh"
fi
# The real Codex command-line tool for the tests that check what the application passes to it
# (installed here only, never globally). Without it those tests skip and say why.
(cd "$root/tests/codex-cli" && npm ci --no-audit --no-fund --silent) ||
  echo "warning: could not install the Codex tool in tests/codex-cli; its tests will skip" >&2
(cd "$root/build" && xvfb-run -a ctest --output-on-failure -j"$jobs")

# Sanitizer pass: everything but the window shell and the benchmarks.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBRIMVALE_SANITIZE=ON -DBRIMVALE_WITH_GUI=OFF -DBRIMVALE_WITH_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$jobs" -LE gui)
