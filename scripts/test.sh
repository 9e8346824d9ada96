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

# JACK keeps its servers in a registry in /dev/shm with room for eight; a server that was killed
# stays listed there for good, and once eight are listed no server starts (the tests start their own).
# With no JACK server running at all, everything JACK left there is stale.
if ! pgrep -x 'jackd|jackdbus' >/dev/null; then
  find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name 'jack-*' -o -name 'jack_sem.*' -o -name 'jack_db-*' \) \
    -exec rm -rf {} + 2>/dev/null || true
fi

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
