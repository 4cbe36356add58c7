#!/usr/bin/env bash
# Installs the front end's packages (only when the lock file changed) and builds the page into
# desktop/web/dist, only when one of its inputs changed since the last build: every file of
# desktop/web but node_modules and dist (the sources, index.html, the configurations, the lock
# file, and the other files Tailwind reads class names from). An unchanged page leaves dist
# untouched, so nothing that embeds it is built again.
#
# Callers running at once (the two builds of scripts/test.sh and its page tests) take turns: one
# installs and builds, the others then find the page up to date.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
web="$root/desktop/web"
exec 9>"$web/.page-build.lock"
flock 9
# The lock is this shell's alone: a helper that outlived the build (esbuild's service) must not hold it.
bash "$root/scripts/npm-install.sh" "$web" 9>&-
cd "$web"
# One digest per input, in a fixed order. Kept beside the installed packages: a new install
# builds the page again.
inputs="$(find . \( -path ./node_modules -o -path ./dist -o -path ./.page-build.lock \) -prune -o -type f -print |
  LC_ALL=C sort |
  xargs -d '\n' sha256sum)"
built=node_modules/.brimvale-page
if [ -f dist/index.html ] && [ -f "$built" ] && [ "$(cat "$built")" = "$inputs" ]; then
  exit 0
fi
rm -f "$built"
npm run --silent build 9>&-
printf '%s\n' "$inputs" > "$built"
