#!/usr/bin/env bash
# Installs what is missing, builds Zelto and renders the demo: every voice once, to zelto-demo.wav.
# Any arguments go to zelto-render (for example: --hit 0:bd:127 --hit 11025:sd:100 -o beat.wav).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zelto-render

if [ $# -eq 0 ]; then
  set -- -o zelto-demo.wav
fi
exec build/tools/zelto-render "$@"
