#!/usr/bin/env bash
# The standalone application on a JACK dummy server of this script's own, under a private virtual
# display, with its panel opened in Chromium by bridge.test.mjs. Exit status: the test's, unless the
# program then fails to quit cleanly (status 0 within 10 s) when interrupted.
#
# Usage: [ZELTO_BROWSER_TEST=NAME.test.mjs] run_standalone.sh BUILD_DIR [APP]
# APP is the standalone application by default; any program that plays on JACK with the panel open and
# writes its URL to $ZELTO_PANEL_URL_FILE serves (tests/hosts' zelto_vst3_panel_host runs the VST3).
# ZELTO_BROWSER_TEST picks the test file in this folder (bridge.test.mjs when unset); ZELTO_EXPECT_MODE
# (standalone or plugin) is handed on to the test. File dialogs are answered by stand-ins/zenity.
# Screenshots go to BUILD_DIR/test-artefacts/.
# Everything started here is stopped on the way out; the home folder is a temporary one.
set -euo pipefail

build=$(cd "${1:?usage: run_standalone.sh BUILD_DIR [APP]}" && pwd)
app=${2:-$build/plugin/Zelto_artefacts/Release/Standalone/Zelto}
here=$(cd "$(dirname "$0")" && pwd)
test_file=${ZELTO_BROWSER_TEST:-bridge.test.mjs}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in jackd jack_wait Xvfb node /usr/bin/chromium; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
[ -x "$app" ] || fail "no program at $app"
[ -f "$here/$test_file" ] || fail "no test file $here/$test_file"
[ -d "$here/node_modules/playwright-core" ] || fail "playwright-core is missing (scripts/setup.sh runs npm ci)"

work=$(mktemp -d)
jack_pid="" x_pid="" app_pid="" app_group=""

stop() {
  # $1: pid; terminate, then kill, each with a bounded wait
  local pid=$1 signal tries
  [ -n "$pid" ] || return 0
  for signal in INT TERM KILL; do
    kill -0 "$pid" 2>/dev/null || break
    kill -"$signal" "$pid" 2>/dev/null || true
    for ((tries = 0; tries < 50; ++tries)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  stop "$app_pid"
  # whatever the program left behind in its own process group (e.g. a web view process)
  [ -z "$app_group" ] || kill -KILL -- -"$app_group" 2>/dev/null || true
  stop "$x_pid"
  stop "$jack_pid"
  if [ "$status" -ne 0 ]; then
    for log in app jackd xvfb; do
      if [ -s "$work/$log.log" ]; then
        echo "---- $log output (last 40 lines)" >&2
        tail -n 40 "$work/$log.log" >&2
      fi
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$work/home"
mkdir -p "$HOME/.config"

# A JACK server with the dummy driver, named for this run; no client may start a server of its own.
export JACK_DEFAULT_SERVER="zelto-browser-$$"
export JACK_NO_START_SERVER=1
jackd --name "$JACK_DEFAULT_SERVER" --no-realtime -d dummy --rate 48000 --period 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait --server "$JACK_DEFAULT_SERVER" --wait --timeout 15 >/dev/null 2>&1 ||
  fail "JACK server $JACK_DEFAULT_SERVER: not up within 15 s"

# A virtual display on a number Xvfb picks itself.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
exec 5>&-
for ((tries = 0; tries < 150; ++tries)); do
  [ -s "$work/display" ] && break
  kill -0 "$x_pid" 2>/dev/null || fail "Xvfb exited"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb named no display within 15 s"
export DISPLAY=":$(head -n 1 "$work/display")"

# The audio setup a user who chose JACK has saved: the device type and the server's playback ports.
cat >"$HOME/.config/Zelto.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
EOF

export ZELTO_PANEL_URL_FILE="$work/panel-url"

# JUCE's file choosers run zenity when there is one; the stand-in in stand-ins/ lets a test answer them
# (a file named in $ZELTO_DIALOG_DIR/answer) and cancels every dialog it was not told to answer. The
# xdg-open there writes down the addresses the program would open in a browser.
export ZELTO_DIALOG_DIR="$work/dialog"
mkdir -p "$ZELTO_DIALOG_DIR"
export PATH="$here/stand-ins:$PATH"
status=0
if [ -n "${ZELTO_APP_SELF:-}" ]; then
  # the test starts and quits the program itself, as often as it needs (ZELTO_APP names it)
  ZELTO_APP="$app" ZELTO_TEST_ARTEFACTS="$build/test-artefacts" \
    node --test --test-reporter=spec "$here/$test_file" || status=$?
  exit "$status"
fi

# In a process group of its own, so that nothing it starts outlives the run.
setsid "$app" >"$work/app.log" 2>&1 &
app_pid=$!
app_group=$app_pid

ZELTO_TEST_ARTEFACTS="$build/test-artefacts" node --test --test-reporter=spec "$here/$test_file" || status=$?

kill -0 "$app_pid" 2>/dev/null || fail "the application exited while the test ran"

# Asked to quit as a terminal user asks, it closes its window and editor and exits with status 0.
kill -INT "$app_pid"
for ((tries = 0; tries < 100; ++tries)); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the application did not quit within 10 s of an interrupt"
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
[ "$app_status" -eq 0 ] || fail "the application exited with status $app_status after an interrupt"

if grep -q 'JUCE Assertion failure' "$work/app.log"; then
  grep 'JUCE Assertion failure' "$work/app.log" | sort | uniq -c >&2
  fail "the application hit assertions"
fi
exit "$status"
