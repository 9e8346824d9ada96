#!/usr/bin/env bash
# A private virtual display for in-process host tests that open an editor, as a CTest fixture.
#
# Usage: xvfb_fixture.sh start|stop STATE_DIR
# start: runs Xvfb on a display number it picks itself, detached, and writes the number to
#        STATE_DIR/display and its process id to STATE_DIR/pid; stop: ends that Xvfb.
set -euo pipefail

action=${1:?usage: xvfb_fixture.sh start|stop STATE_DIR}
state=${2:?usage: xvfb_fixture.sh start|stop STATE_DIR}
mkdir -p "$state"

stop() {
  local pid tries
  [ -s "$state/pid" ] || return 0
  pid=$(cat "$state/pid")
  rm -f "$state/pid" "$state/display"
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((tries = 0; tries < 50; ++tries)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

case "$action" in
start)
  command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  stop
  rm -f "$state/display.new"
  setsid Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$state/display.new" >"$state/xvfb.log" 2>&1 </dev/null &
  echo $! >"$state/pid"
  for ((tries = 0; tries < 150; ++tries)); do
    if [ -s "$state/display.new" ]; then
      mv "$state/display.new" "$state/display"
      exit 0
    fi
    kill -0 "$(cat "$state/pid")" 2>/dev/null || break
    sleep 0.1
  done
  cat "$state/xvfb.log" >&2
  stop
  echo "FAIL: Xvfb named no display within 15 s" >&2
  exit 1
  ;;
stop) stop ;;
*) echo "usage: xvfb_fixture.sh start|stop STATE_DIR" >&2; exit 2 ;;
esac
