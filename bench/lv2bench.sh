#!/usr/bin/env bash
# The built LV2 bundle's speed as an LV2 host library runs it, in two ways:
#  1. lilv's own lv2bench (silence in, no events: the plug-in's idle cost per block). It refuses a
#     plug-in that requires host features it does not give, as this one does (LV2 options and a
#     bounded block length); then it prints why.
#  2. build/.../zelto_lv2_bench: the same lilv_instance_run loop with every feature the plug-in
#     requires, idle, playing the Rock-1 rhythm and playing a MIDI beat; "x_realtime" is seconds of
#     audio per second of CPU. The other drum plug-ins on the system (drumkv1, avldrums; packages
#     drumkv1-lv2 and avldrums.lv2) run the same way beside it, idle and with the same beat, and a
#     table compares them at the end.
#
# Usage: bench/lv2bench.sh [BUILD_FOLDER] [benchmark options...]   (default: build; with no options:
# five repetitions of every case, interleaved at random)
# Exits non-zero when the benchmark is missing or one of its cases fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
bundle="$build/plugin/Zelto_artefacts/Release/LV2/Zelto.lv2"
bench="$build/tests/hosts/zelto_lv2_bench_artefacts/Release/zelto_lv2_bench"
uri="https://fennick.audio/plugins/zelto"
rate=48000 # lv2bench's own rate
frames=$((rate * 20))

[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle at $bundle: build first" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# No display either: without one named, the plug-in's JUCE would connect to ":0.0", whoever that is
# ("none" is no name Xlib can resolve; tests/support/NoDisplay.h).
export DISPLAY=none

echo "== lv2bench"
if ! command -v lv2bench >/dev/null; then
  echo "lv2bench is missing (package lilv-utils)"
else
  for block in 128 512; do
    # a throw-away home: the plug-in must not write into the real one
    output=$(HOME="$home" LV2_PATH="$(cd "$bundle/.." && pwd)" lv2bench -b "$block" -n "$frames" "$uri" 2>&1) || true
    line=$(grep -F "<$uri>" <<<"$output" | grep -v "skipping" || true)
    if [ -z "$line" ]; then
      echo "lv2bench, block $block: no figure; lv2bench said:"
      sed 's/^/  /' <<<"$output"
      continue
    fi
    # columns: block, frames, seconds, plug-in URI
    seconds=$(awk '{ print $3 }' <<<"$line")
    awk -v b="$block" -v n="$frames" -v s="$seconds" -v r="$rate" \
      'BEGIN { printf "lv2bench, block %d: %d frames in %.4f s = %.0fx real time at %d Hz\n", b, n, s, (n / r) / s, r }'
  done
fi

echo
echo "== zelto_lv2_bench (lilv, every required feature given)"
[ -x "$bench" ] || { echo "no $bench: build the target zelto_lv2_bench" >&2; exit 1; }
json="$home/bench.json"
# By default each case runs five times, the cases of all plug-ins interleaved at random, so that what
# the machine does meanwhile weighs on all of them alike; the table shows the medians.
[ $# -gt 0 ] || set -- --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
output=$(HOME="$home" "$bench" --benchmark_out="$json" --benchmark_out_format=json "$@" 2>&1) || { echo "$output"; exit 1; }
grep -v '^qt\.\|Qt platform\|platform plugins\|^$' <<<"$output" || true

echo
echo "== x real time: Zelto beside the other drum plug-ins (idle: silence; busy: the same MIDI beat)"
python3 - "$json" <<'PY'
import json, re, sys
rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    # with --benchmark_repetitions: the medians only
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    name = b["name"]
    m = re.match(r"BM_(?:Lv2(Idle|Beat)|Other/(\w+)/(Idle|Beat))/(\d+)/(\d+)", name)
    if not m or "x_realtime" not in b:
        continue
    plugin = "Zelto" if m.group(1) else m.group(2)
    kind = "idle" if (m.group(1) or m.group(3)) == "Idle" else "busy"
    # a plug-in that stays silent under the beat (drumkv1 without a kit loaded) is not busy at all
    silent = kind == "busy" and re.search(r"peak 0(\.0+)?$", b.get("label", "")) is not None
    rows.setdefault((int(m.group(4)), int(m.group(5))), {}).setdefault(plugin, {})[kind] = (b["x_realtime"], silent)
for (rate, block), plugins in sorted(rows.items()):
    print(f"{rate} Hz, block {block}:")
    print(f"  {'plug-in':<10} {'busy':>10} {'idle':>10}")
    for plugin in ["Zelto"] + sorted(p for p in plugins if p != "Zelto"):
        if plugin in plugins:
            r = plugins[plugin]
            cell = lambda k: f"{r[k][0]:>9.0f}x" if k in r else f"{'-':>10}"
            note = "  (silent under the beat: not busy)" if "busy" in r and r["busy"][1] else ""
            print(f"  {plugin:<10} {cell('busy')} {cell('idle')}{note}")
    if "idle" in plugins.get("Zelto", {}) and "idle" in plugins.get("drumkv1", {}):
        print(f"  Zelto's idle figure is {plugins['Zelto']['idle'][0] / plugins['drumkv1']['idle'][0]:.2f}x drumkv1's")
PY
# the benchmark exits 0 even when a case could not run (no bundle, a silent rhythm); its table says so
! grep -q "ERROR OCCURRED" <<<"$output"
