#!/usr/bin/env bash
# The standalone application on a JACK server of this script's own, under a virtual display:
# it starts, its main window appears, its output is connected to the server's playback ports,
# it keeps running for a few seconds, and it quits cleanly (exit status 0, its ports gone, its
# settings written back) when asked the way a terminal user asks, with an interrupt.
#
# Usage: standalone_jack.sh PATH_TO_STANDALONE_BINARY
# Everything started here is stopped on the way out; the home folder is a temporary one.
set -euo pipefail

app=${1:?usage: standalone_jack.sh PATH_TO_STANDALONE_BINARY}
run_seconds=${ZELTO_STANDALONE_RUN_SECONDS:-3}

here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../support/session.sh
source "$here/../support/session.sh"

require jackd jack_wait jack_lsp Xvfb xwininfo
[ -x "$app" ] || fail "no standalone application at $app"

work=$(mktemp -d)
jack_pid="" x_pid="" app_pid=""

cleanup() {
  local status=$?
  stop "$app_pid"
  stop "$x_pid"
  stop "$jack_pid"
  [ "$status" -eq 0 ] || show_logs app jackd xvfb
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$work/home"
start_jack zelto-standalone
playback=$(jack_lsp --server "$JACK_DEFAULT_SERVER" | grep -c '^system:playback_' || true)
[ "$playback" -ge 2 ] || fail "the dummy driver offers $playback playback ports"

start_display
save_jack_setup

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
watch_pid=$app_pid

zelto_ports_connected() {
  # both main outputs of the application's JACK client feed a playback port
  local listing
  listing=$(jack_lsp --server "$JACK_DEFAULT_SERVER" --connections) || return 1
  awk '
    /^[^ \t]/ { port = $0; next }
    port ~ /^Zelto:out_[12]$/ && $1 ~ /^system:playback_/ { connected[port] = 1 }
    END { exit ! (("Zelto:out_1" in connected) && ("Zelto:out_2" in connected)) }
  ' <<<"$listing"
}
main_window_shown() {
  xwininfo -root -tree | grep -q '"Zelto"'
}

wait_for 30 "the application's output connected to JACK" zelto_ports_connected
wait_for 15 "the main window on the display" main_window_shown

# Let it play for a while (time passing is the point here, not a condition); it must still be there,
# still connected, afterwards.
sleep "$run_seconds"
kill -0 "$app_pid" 2>/dev/null || fail "the application exited by itself while running"
zelto_ports_connected || fail "the application's output was disconnected while running"

kill -INT "$app_pid"
watch_pid=""
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 10 "the application quits after an interrupt" gone
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the application quit with status $status"

if jack_lsp --server "$JACK_DEFAULT_SERVER" | grep -q '^Zelto:'; then
  fail "the application's JACK ports outlived it"
fi
grep -q 'name="windowX"' "$HOME/.config/Zelto.settings" || fail "the settings were not written back on quitting"
kill -0 "$jack_pid" 2>/dev/null || fail "jackd died while the application ran"
if grep -q 'JUCE Assertion failure' "$work/app.log"; then
  grep 'JUCE Assertion failure' "$work/app.log" | sort | uniq -c >&2
  fail "the application hit assertions"
fi

echo "standalone: started on JACK server $JACK_DEFAULT_SERVER, display $DISPLAY, played ${run_seconds} s, quit cleanly"
