#!/usr/bin/env bash
# Runs lilv's lv2bench on the built LV2 bundle (and nothing else installed) and prints its figure:
# seconds of processing for a fixed number of frames, and that as a ratio to real time.
#
# Usage: bench/lv2bench.sh [BUILD_FOLDER]   (default: build)
# lv2bench feeds silence and no events, so this is the plug-in's idle cost per block.
# Exits non-zero when lv2bench refuses the plug-in (it says why, e.g. a required host feature).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bundle="$build/engine/Zelto_artefacts/Release/LV2/Zelto.lv2"
uri="https://fennick.audio/plugins/zelto"
rate=48000 # lv2bench's own rate
frames=$((rate * 20))

command -v lv2bench >/dev/null || { echo "lv2bench is missing (package lilv-utils)" >&2; exit 1; }
[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle at $bundle: build first" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

status=0
for block in 128 512; do
  # a throw-away home: the plug-in must not write into the real one
  output=$(HOME="$home" LV2_PATH="$(cd "$bundle/.." && pwd)" lv2bench -b "$block" -n "$frames" "$uri" 2>&1) || true
  line=$(grep -F "<$uri>" <<<"$output" | grep -v "skipping" || true)
  if [ -z "$line" ]; then
    echo "lv2bench, block $block: no figure; lv2bench said:" >&2
    sed 's/^/  /' <<<"$output" >&2
    status=1
    continue
  fi
  # columns: block, frames, seconds, plug-in URI
  seconds=$(awk '{ print $3 }' <<<"$line")
  awk -v b="$block" -v n="$frames" -v s="$seconds" -v r="$rate" \
    'BEGIN { printf "lv2bench, block %d: %d frames in %.4f s = %.0fx real time at %d Hz\n", b, n, s, (n / r) / s, r }'
done
exit "$status"
