#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# paths inside the checkout hash as relative ones, so a fresh clone reuses what an earlier one compiled
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# Tests never touch the real home folder.
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && HOME="$test_home" ctest --output-on-failure -j "$jobs")

echo "== thread-sanitizer build (sequencer hand-over)"
cmake -S . -B build-tsan -G Ninja -DZELTO_SANITIZE=thread
cmake --build build-tsan -j "$jobs"
(cd build-tsan && HOME="$test_home" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -L tsan)

echo "== fuzz targets (bounded run from the seed corpora)"
bash scripts/fuzz.sh

echo "== all tests passed"
