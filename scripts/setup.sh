#!/usr/bin/env bash
# Installs every Debian package Zelto needs to build, test and benchmark.
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache lld clang
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # JUCE 7 from Debian and what its Linux build links
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.0-dev lv2-dev
  libflac-dev libvorbis-dev libogg-dev
  # real hosts for the plug-in tests: an LV2 host library and tools, a display and a sound server
  liblilv-dev lilv-utils xvfb xauth jackd2 x11-utils
  # independent readers of the written MIDI and WAV files
  python3 python3-mido sox
  # locale sources for the test that runs the processor under a decimal-comma locale
  locales
  # other drum plug-ins the LV2 benchmark measures beside Zelto (bench/lv2bench.sh)
  drumkv1-lv2 avldrums.lv2
  # the panel bridge's loopback HTTP and WebSocket server (header-only Boost.Beast and Asio)
  libboost-dev
  # the panel page: its packing tool (gzip), the browser its tests drive, and screenshots of the window
  zlib1g-dev chromium imagemagick
  # key presses to the application's own windows in its tests
  xdotool
  # the install and the Debian package: the icon's sizes, the desktop's file types and entries, and
  # the package's dependencies and checks
  librsvg2-bin shared-mime-info desktop-file-utils libxml2-utils dpkg-dev lintian
  # a real DAW for the plug-in tests: Ardour, driven headless through its Lua session tool
  ardour
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
else
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' one npm package, playwright-core at the version the lock pins. It drives Debian's
# Chromium and has no install script; nothing downloads a browser. Installed again only when the lock
# differs from the one the installed tree came from.
browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
lock_sum=$(sha256sum "$browser_tests/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$browser_tests/node_modules/.lock-sha256" 2>/dev/null)" != "$lock_sum" ]; then
  echo "setup: npm ci in tests/browser"
  (cd "$browser_tests" && npm ci --ignore-scripts --no-audit --no-fund --silent)
  echo "$lock_sum" >"$browser_tests/node_modules/.lock-sha256"
fi
