#!/usr/bin/env bash
# A demonstration of the whole road with stand-ins, on this machine only. It starts the window
# against the project's own fake control plane (tests/fake_control_plane: a sample board with one
# ready issue, acme/app#13), with the fake Codex of the test tree (tests/fakes) answering the
# drafts, and a sample Git repository whose origin is a local bare repository. The window's update
# check asks the stand-in too. Everything lives in a temporary HOME that is removed when the window
# closes; nothing reaches GitHub, Vardon, the update feed, an AI service or the npm registry, and
# nothing of your own Brimvale data is read or changed.
#
#   scripts/demo.sh            the window, to walk the road by hand (close it to end the demo)
#   scripts/demo.sh --check    starts it, waits until the window answers app_health, signs in,
#                              walks the setup, claims #13, reloads the page, clicks "Manage on
#                              GitHub" and finds its address in the opener's log, stops (CI)
#
# Run it after scripts/start.sh has installed the dependencies (it builds what is missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-run}"
case "$mode" in run | --check) ;; *) echo "usage: scripts/demo.sh [--check]" >&2; exit 2 ;; esac
bin="${BRIMVALE_BIN_DIR:-$root/build/bin}"
if [ ! -x "$bin/brimvale" ] || [ ! -x "$bin/brimvale-invoke" ] || [ ! -x "$bin/brimvale-fake-codex" ]; then
  bash "$root/scripts/build.sh"
fi
python="$(command -v /usr/bin/python3 || command -v python3)"
for tool in node git; do
  command -v "$tool" >/dev/null || { echo "scripts/demo.sh needs $tool; run scripts/start.sh first." >&2; exit 1; }
done

demo="$(mktemp -d "${TMPDIR:-/tmp}/brimvale-demo.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The window's web process may still write its shader cache for a moment after it closed.
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$demo" 2>/dev/null && break; sleep 0.3; done
  rm -rf "$demo" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$demo/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$demo/bin"

# The sample repository, the board's answers and the fake Codex (signed in, with its answers).
setup="$(node "$root/scripts/demo.mjs" setup "$demo")"
repo="$(node -e 'console.log(JSON.parse(process.argv[1]).repo)' "$setup")"
export CODEX_HOME="$(node -e 'console.log(JSON.parse(process.argv[1]).codexHome)' "$setup")"

# The fake control plane on a free loopback port, for as long as the demo runs.
"$python" "$root/tests/fake_control_plane/fake_control_plane.py" --script "$demo/routes.json" \
  --port-file "$demo/port" --max-lifetime 86400 >/dev/null &
pids+=($!)
for _ in $(seq 1 600); do [ -s "$demo/port" ] && break; sleep 0.1; done
[ -s "$demo/port" ] || { echo "The fake control plane did not start." >&2; exit 1; }
base="http://127.0.0.1:$(cat "$demo/port")"
export no_proxy="127.0.0.1,localhost" NO_PROXY="127.0.0.1,localhost"
unset http_proxy HTTP_PROXY
export BRIMVALE_DESKTOP_AUTH_LOGIN_URL="$base/portal/login" BRIMVALE_DESKTOP_AUTH_SIGNUP_URL="$base/portal/signup"
export BRIMVALE_DESKTOP_UPDATE_FEED_URL="$base/api/runtime-config"
# npm's update check asks the npm registry for a newer npm. The window's local commands inherit
# this environment; the sample checkout's own .npmrc turns the check off as well.
export npm_config_update_notifier=false

# The demo's own opener: the sign-in page of the stand-in portal is answered here, and every other
# address the window would open in a browser ("Watch issue", "View on GitHub", "Manage on GitHub")
# is written to $demo/opened.log, shown below, and opened nowhere.
node "$root/scripts/demo.mjs" opener "$demo" "$base"
: > "$demo/opened.log"
export PATH="$demo/bin:$PATH"

# The control plane's address, and the sample checkout opened and trusted for this task.
printf '%s\n' \
  "{\"command\":\"control_plane_settings_save\",\"args\":{\"apiUrl\":\"$base\"}}" \
  "{\"command\":\"workspace_open\",\"args\":{\"path\":\"$repo\"}}" |
  "$bin/brimvale-invoke" --lines > "$demo/seed.out"
workspace_id="$(node -e 'const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
  for (const line of lines) if (line.error) { console.error(line.error); process.exit(1); }
  console.log(lines[1].ok.id);' "$demo/seed.out")"
"$bin/brimvale-invoke" workspace_trust_save "{\"workspaceId\":\"$workspace_id\",\"trustedForLocalExecution\":true}" >/dev/null

if [ "$mode" = "--check" ]; then
  # The check opens the window on an X server of its own.
  node "$root/scripts/demo.mjs" check "$bin/brimvale" "$base" "$demo/opened.log"
  exit 0
fi
headless=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=(xvfb-run -a); fi

cat <<TEXT
Brimvale demo: a demonstration with stand-ins, not the real services.
  control plane  the project's fake control plane at $base (sample board: acme/app, issue #13 ready)
  update feed    the same stand-in, with nothing new to offer
  Codex          the test tree's fake Codex, signed in, with scripted answers
  repository     $repo (origin: a local bare repository)
  data           $XDG_DATA_HOME/Brimvale (removed when the demo ends)
Sign in with "Continue with browser", walk the setup, claim #13, and follow the stages; approved
actions run once "Run approved actions on this machine" is switched on in the approval inbox.
Links to GitHub are not opened: the demo lists them here instead.
Close the window (or press Ctrl+C) to end the demo.
TEXT
if [ ${#headless[@]} -gt 0 ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); starting the demo under Xvfb, where nobody sees it." >&2
fi
# The addresses the demo's opener did not open, on this terminal as they come.
tail -n +1 -f "$demo/opened.log" >&2 &
pids+=($!)
"${headless[@]}" "$bin/brimvale"
