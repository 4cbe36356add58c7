#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when nothing is missing.
set -euo pipefail

packages=(
  # ca-certificates: the CA store that the HTTP client verifies https servers against.
  build-essential cmake ninja-build pkg-config git python3 ca-certificates
  # lld: links the sanitizer build's large executables faster than the default linker.
  lld
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver imagemagick
  # openbox: a window manager that frames the road's window with a title bar and borders on its
  # X server; x11-utils: xprop and xwininfo, with which the road reads that frame and the work area.
  openbox x11-utils
  # chromium-headless-shell: Debian's chromium as its headless shell, for the page's browser tests.
  nodejs chromium-headless-shell
  # minisign: makes the signing keys and signed releases of the updater's tests.
  minisign
  # ripgrep: the file-listing baseline the scan benchmark compares the walk against.
  ripgrep
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
