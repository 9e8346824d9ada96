#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# from its seed corpus in fuzz/corpus/NAME (with fuzz/dictionaries/NAME.dict when there is one).
#
#   FUZZ_SECONDS=N   time per target (default 20)
#   FUZZ_RUNS=N      stop a target after N executions as well (default: no limit)
#   FUZZ_JOBS=N      targets run side by side (default 1)
#   FUZZ_TARGETS="a b"  only these targets (default: all)
#   FUZZ_MERGE=1     afterwards, add the new inputs that reach new code to fuzz/corpus/NAME
#
# New inputs go to a scratch folder; a crash leaves its input in build-fuzz/findings. Each target's
# output is kept in build-fuzz/logs/NAME.log, and a line per target sums it up at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds="${FUZZ_SECONDS:-20}"
runs="${FUZZ_RUNS:--1}"
jobs="${FUZZ_JOBS:-1}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZELTO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="${FUZZ_TARGETS:-$(cmake --build build-fuzz --target help | sed -n 's/^\([A-Za-z0-9_]*_fuzzer\): .*/\1/p')}"
if [ -z "$targets" ]; then
  echo "fuzz: no targets found in build-fuzz" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets

mkdir -p build-fuzz/findings build-fuzz/logs
# JUCE opens a display when it starts; the targets need none, and must not reach another program's
# ("none" cannot be parsed, so nothing connects: as tests/support/NoDisplay.h does for the tests)
export DISPLAY=none
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_target NAME: one bounded run; the fuzzer's exit status goes to WORK/NAME.status.
run_target() {
  local t=$1 scratch="$work/$1" dict=()
  mkdir -p "$scratch"
  cp -r "fuzz/corpus/$t/." "$scratch/" 2>/dev/null || true
  [ -f "fuzz/dictionaries/$t.dict" ] && dict=("-dict=$root/fuzz/dictionaries/$t.dict")
  (cd build-fuzz/findings && "../fuzz/$t" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 "${dict[@]}" "$scratch" >"../logs/$t.log" 2>&1) && echo 0 >"$work/$t.status" \
    || echo $? >"$work/$t.status"
}

# summary NAME STATUS: executions, speed, coverage and what was found, from the target's log.
summary() {
  local t=$1 status=$2 log="build-fuzz/logs/$1.log"
  local execs speed cov ft corp
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  corp=$(grep -o 'corp: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-22s executions %-10s per second %-7s coverage %-6s features %-7s corpus %-6s %s\n' \
    "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "$([ "$status" -eq 0 ] && echo "no findings" || echo "FAILURE (input in build-fuzz/findings)")"
}

for t in $targets; do
  echo "== fuzz $t for ${seconds}s$([ "$runs" -ge 0 ] && echo " or $runs executions")"
  run_target "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
done
wait

status=0
results=""
for t in $targets; do
  s=$(cat "$work/$t.status")
  if [ "$s" -ne 0 ]; then
    status=1
    tail -n 40 "build-fuzz/logs/$t.log"
  fi
  results+="$(summary "$t" "$s")"$'\n'
  if [ "$s" -eq 0 ] && [ "${FUZZ_MERGE:-0}" = 1 ]; then
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    if (cd build-fuzz/findings && "../fuzz/$t" -merge=1 "$root/fuzz/corpus/$t" "$work/$t" >"../logs/$t.merge.log" 2>&1); then
      results+="    merged: corpus $before -> $(find "fuzz/corpus/$t" -type f | wc -l) files"$'\n'
    else
      results+="    merge failed: see build-fuzz/logs/$t.merge.log"$'\n'
      status=1
    fi
  fi
done
echo "== fuzz results"
printf '%s' "$results"
exit $status
