#!/usr/bin/env bash
# Bundle size and first paint of the built page against an empty React 19 page (same Vite
# configuration), and the diff view against a bare table fill. Fails only when the Brotli bundle
# passes 4.0 times the empty page's; the first-paint and diff ratios are reported as benchmarks.
# Needs desktop/web/dist (scripts/web-build.sh).
set -euo pipefail
web="$(cd "$(dirname "$0")/../desktop/web" && pwd)"
cd "$web"
[ -f dist/index.html ] || bash ../../scripts/web-build.sh
node bench/web-bench.mjs
node bench/diff-bench.mjs
