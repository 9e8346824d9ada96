#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# from its seed corpus in fuzz/corpus/NAME for a bounded time (default 20 s; FUZZ_SECONDS=600 for a
# longer search). New inputs go to a scratch folder; a crash leaves its input in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZELTO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\([A-Za-z0-9_]*_fuzzer\): .*/\1/p')
if [ -z "$targets" ]; then
  echo "fuzz: no targets found in build-fuzz" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets

mkdir -p build-fuzz/findings
status=0
for t in $targets; do
  scratch=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$scratch/" 2>/dev/null || true
  echo "== fuzz $t for ${seconds}s"
  if ! (cd build-fuzz/findings && "../fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$scratch" 2>&1 | tail -n 15); then
    echo "fuzz: $t found a failure (input in build-fuzz/findings)"
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
