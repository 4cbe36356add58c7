#!/usr/bin/env bash
# Installs the packages of the npm project in folder $1 (npm ci), only when its lock file changed
# since the last install: a copy of the lock file is kept inside node_modules, which npm ci
# replaces whole.
set -euo pipefail
cd "$1"
stamp=node_modules/.brimvale-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
