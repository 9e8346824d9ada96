#!/usr/bin/env bash
# Installs what is missing, builds Zelto and renders the demo: a 4-bar loop of the Rock1 rhythm with
# the factory kit, to zelto-demo.wav. Any arguments go to zelto-render instead (for example:
# --style Bossa --kit "Bossa Night" --bars 8 --bpm 96 -o bossa.wav).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zelto-render

if [ $# -eq 0 ]; then
  set -- --style Rock1 --bars 4 -o zelto-demo.wav
fi
exec build/tools/zelto-render "$@"
