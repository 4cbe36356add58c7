#!/usr/bin/env bash
# Installs the front end's packages (only when the lock file changed) and builds the page into
# desktop/web/dist, only when one of its inputs changed since the last build: every file of
# desktop/web but node_modules and dist (the sources, index.html, the configurations, the lock
# file, and the other files Tailwind reads class names from). An unchanged page leaves dist
# untouched, so nothing that embeds it is built again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
web="$root/desktop/web"
bash "$root/scripts/npm-install.sh" "$web"
cd "$web"
# One digest per input, in a fixed order. Kept beside the installed packages: a new install
# builds the page again.
inputs="$(find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print | LC_ALL=C sort |
  xargs -d '\n' sha256sum)"
built=node_modules/.brimvale-page
if [ -f dist/index.html ] && [ -f "$built" ] && [ "$(cat "$built")" = "$inputs" ]; then
  exit 0
fi
rm -f "$built"
npm run --silent build
printf '%s\n' "$inputs" > "$built"
