#!/usr/bin/env bash
# Installs what is missing, builds Zelto and runs it. With no arguments: the desktop application when
# a display is available, otherwise the demo, a 4-bar loop of the Rock1 rhythm with the factory kit
# rendered to zelto-demo.wav. Any arguments go to zelto-render (for example:
# --style Bossa --kit "Bossa Night" --bars 8 --bpm 96 -o bossa.wav).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

if [ $# -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build --target Zelto_Standalone
  exec build/plugin/Zelto_artefacts/Release/Standalone/Zelto
fi

cmake --build build --target zelto-render
if [ $# -eq 0 ]; then
  echo "run: no display, so rendering the demo loop to zelto-demo.wav instead of starting the application"
  set -- --style Rock1 --bars 4 -o zelto-demo.wav
fi
exec build/tools/zelto-render "$@"
