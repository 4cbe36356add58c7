#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
# The page is built here, only when its inputs changed (as scripts/test.sh does), and embedded by
# the build from desktop/web/dist.
if [ -f "$root/desktop/web/package.json" ]; then
  bash "$root/scripts/web-build.sh"
fi
cmake -S "$root" -B "$build" -G Ninja -DBRIMVALE_BUILD_WEB=OFF "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
