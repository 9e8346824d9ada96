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

# start_jack NAME: a JACK server with the dummy driver under that name, made the default for what
# starts afterwards; no client may start a server of its own. Sets jack_pid.
start_jack() {
  export JACK_DEFAULT_SERVER=$1
  export JACK_NO_START_SERVER=1
  jackd --name "$JACK_DEFAULT_SERVER" --no-realtime -d dummy --rate 48000 --period 256 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  jack_wait --server "$JACK_DEFAULT_SERVER" --wait --timeout 15 >/dev/null 2>&1 ||
    fail "JACK server $JACK_DEFAULT_SERVER: not up within 15 s"
  kill -0 "$jack_pid" 2>/dev/null || fail "jackd exited"
}

# start_display: a virtual display on a number Xvfb picks itself, made DISPLAY. Sets x_pid.
start_display() {
  local tries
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
