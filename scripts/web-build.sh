#!/usr/bin/env bash
# Installs the front end's packages (npm ci, only when the lock file changed) and builds it.
set -euo pipefail
web="$(cd "$(dirname "$0")/../desktop/web" && pwd)"
cd "$web"
stamp=node_modules/.brimvale-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
npm run --silent build
