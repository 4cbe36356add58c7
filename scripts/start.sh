#!/usr/bin/env bash
# Installs what is missing, builds and starts Brimvale.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); starting Brimvale under Xvfb." >&2
  exec xvfb-run -a "$root/build/bin/brimvale" "$@"
fi
exec "$root/build/bin/brimvale" "$@"
