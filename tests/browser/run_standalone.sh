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

# shellcheck source=../support/session.sh
source "$here/../support/session.sh"

require jackd jack_wait Xvfb node /usr/bin/chromium
[ -x "$app" ] || fail "no program at $app"
[ -f "$here/$test_file" ] || fail "no test file $here/$test_file"
[ -d "$here/node_modules/playwright-core" ] || fail "playwright-core is missing (scripts/setup.sh runs npm ci)"

work=$(mktemp -d)
jack_pid="" x_pid="" app_pid="" app_group=""

cleanup() {
  local status=$?
  stop "$app_pid"
  # whatever the program left behind in its own process group (e.g. a web view process)
  [ -z "$app_group" ] || kill -KILL -- -"$app_group" 2>/dev/null || true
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
start_jack zelto-browser
start_display
save_jack_setup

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
gone() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 10 "the application quits after an interrupt" gone
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
[ "$app_status" -eq 0 ] || fail "the application exited with status $app_status after an interrupt"

if grep -q 'JUCE Assertion failure' "$work/app.log"; then
  grep 'JUCE Assertion failure' "$work/app.log" | sort | uniq -c >&2
  fail "the application hit assertions"
fi
exit "$status"
