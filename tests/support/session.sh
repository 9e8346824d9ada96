# What the scripts that run a Zelto program on a sound server and a display of their own share; they
# source this file. Each sets `work` (a temporary folder for logs) before starting anything here.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# require TOOL...: each must be on the PATH.
require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
  done
}

# stop PID: asks it to end (interrupt, then terminate, then kill), each with a bounded wait.
stop() {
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

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds, at most SECONDS long, and
# fails naming DESCRIPTION after that; gives up at once if the process in $watch_pid (when set) has gone.
watch_pid=""
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    if [ -n "$watch_pid" ] && ! kill -0 "$watch_pid" 2>/dev/null; then
      fail "$what: the application exited first"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $seconds s"
    sleep 0.1
  done
}

# show_logs NAME...: the last lines of $work/NAME.log, for a run that failed.
show_logs() {
  local log
  for log in "$@"; do
    if [ -s "$work/$log.log" ]; then
      echo "---- $log output (last 40 lines)" >&2
      tail -n 40 "$work/$log.log" >&2
    fi
  done
}

# start_jack PREFIX: a JACK server with the dummy driver, named PREFIX and the unique part of $work's
# name (so that runs side by side, or one after a killed run, never meet), made the default for what
# starts afterwards; no client may start a server of its own. Sets jack_pid.
start_jack() {
  export JACK_DEFAULT_SERVER="$1-${work##*/}"
  export JACK_NO_START_SERVER=1
  # places in JACK's registry that killed servers left are freed first: it has room for eight
  python3 "$(dirname "${BASH_SOURCE[0]}")/jack_registry.py" || true
  jackd --name "$JACK_DEFAULT_SERVER" --no-realtime -d dummy --rate 48000 --period 256 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  # jack_wait gives up at once on a server that is registered but not yet listening: asked again
  # until the deadline, as long as the server runs
  local deadline=$((SECONDS + 15))
  until jack_wait --server "$JACK_DEFAULT_SERVER" --wait --timeout 2 >/dev/null 2>&1; do
    kill -0 "$jack_pid" 2>/dev/null || { show_logs jackd; fail "jackd exited"; }
    [ "$SECONDS" -lt "$deadline" ] || fail "JACK server $JACK_DEFAULT_SERVER: not up within 15 s"
    sleep 0.1
  done
  kill -0 "$jack_pid" 2>/dev/null || fail "jackd exited"
}

# start_display: a virtual display made DISPLAY, on a number drawn at random from :20000 ... :59999, never
# :0 or the low numbers a desktop or an ssh session uses (Xvfb's -displayfd alone would take the lowest
# free number, :0 on a machine without X, where any program without a DISPLAY ends up). Xvfb started
# on a number another server holds exits at once; another number is then drawn. Sets x_pid; the
# server's messages go to $work/xvfb.log.
# tests/support/VirtualDisplay.h does the same for the C++ tests.
start_display() {
  local attempt number said ready fifo="$work/xvfb-ready"
  for ((attempt = 0; attempt < 20; ++attempt)); do
    number=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    rm -f "$fifo"
    mkfifo "$fifo"
    # Xvfb writes the number to descriptor 5 once it is ready, and exits at once when it is taken
    Xvfb ":$number" -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$fifo" >"$work/xvfb.log" 2>&1 </dev/null &
    x_pid=$!
    said="" ready=0
    exec 6<"$fifo"
    read -r -t 15 said <&6 || ready=$?
    exec 6<&-
    rm -f "$fifo"
    if [ "$ready" -eq 0 ]; then
      [ "$said" = "$number" ] && { export DISPLAY=":$number"; return 0; }
      stop "$x_pid"
      fail "Xvfb :$number named display :$said"
    fi
    # read's status above 128: timed out rather than refused
    if [ "$ready" -gt 128 ]; then
      stop "$x_pid"
      fail "Xvfb :$number was not ready within 15 s"
    fi
    wait "$x_pid" 2>/dev/null || true
    x_pid=""
  done
  fail "Xvfb found every display number it was given taken (20 tried; last said: $(tail -n 3 "$work/xvfb.log"))"
}

# save_jack_setup: the audio setup a user who chose JACK has saved in $HOME (the device type and the
# server's playback ports).
save_jack_setup() {
  mkdir -p "$HOME/.config"
  cat >"$HOME/.config/Zelto.settings" <<'SETUP'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
SETUP
}
