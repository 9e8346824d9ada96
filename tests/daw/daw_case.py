#!/usr/bin/env python3
"""Zelto in Ardour: one DAW test case, for the LV2 or the VST3 bundle.

    daw_case.py CASE --format lv2|vst3 --lv2-bundle DIR --vst3-binary FILE [--render FILE]

Cases (each runs Ardour's headless Lua session tool, ardour7-lua, once per session it needs):
  midi_grid    notes in a MIDI region sound on the beat; a parameter set through Ardour changes the
               export and reads back as set (48 kHz)
  rhythm_grid  the built-in rhythm player, on Ardour's transport, hits the step grid at 44.1, 48 and
               96 kHz
  reopen       Ardour's view of the parameters after loading, after a change and after reopening
               the saved session in a new process, which must export the same audio bit for bit
  kits         each factory kit chosen from the host's preset list sounds like that kit (as
               zelto-render plays it)

Every Ardour process runs in a network namespace of its own with nothing but loopback, with HOME in
the case's own temporary folder (the export preset, the VST3 scan cache and Zelto's settings go
there), on a JACK server of its own (dummy driver) at the session's rate. Exit status: 0 passed, 1 failed, 77 skipped (no network
namespace can be made here). ZELTO_DAW_KEEP=1 keeps the case's folder and says where it is.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wavcheck  # noqa: E402

SKIP = 77
ARDOUR_LUA = "ardour7-lua"  # Debian's wrapper: the environment below, then luasession
ARDOUR_LIB = "/usr/lib/ardour7"
ARDOUR_DATA = "/usr/share/ardour7"
RUN_TIMEOUT = 120  # seconds for one Ardour process to get through its script
ATTEMPTS = 5  # Ardour processes started for one run before it counts as failed (see Case.ardour)
EXPORT_PRESET = "5f0c2b9e-7a41-4d3c-9e8f-2b6a1d7c3e50"
EXPORT_FORMAT = "8d2e6f14-3b5a-4c7e-a1d9-6e0b4f2a8c31"
TOLERANCE = 2  # samples an onset may be away from its grid point
FACTORY_KITS = ["Factory Zelto", "Dry Room", "Tape Disco", "Bossa Night", "Iron Rhythm"]
KIT_DISTANCE = 2.0  # dB (mean over the loudness profile) within which a take counts as a kit's sound


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, ok, name, detail=""):
        print(f"{'PASS' if ok else 'FAIL'}  {name}{': ' + detail if detail else ''}", flush=True)
        if not ok:
            self.failed += 1
        return ok

    def note(self, text):
        print(f"      {text}", flush=True)


def network_isolation():
    """The command prefix that runs a program without network (a new namespace holding only a
    loopback interface), or None."""
    for prefix in (["unshare", "-n"], ["unshare", "-rn"]):
        try:
            if subprocess.run(prefix + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=20).returncode == 0:
                return prefix
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def ardour_data(folder):
    """Ardour's shared data as the wrapper gives it, less two folders: every file in "export" and
    "patchfiles" is read (and MP3 formats without an encoder and an empty MIDI name file reported) by
    a thread of its own while the main thread writes to the same log stream, which Ardour 7.3 does
    not guard; the heap it corrupts brings the process down at random later. Nothing here needs them."""
    os.makedirs(folder)
    for name in sorted(os.listdir(ARDOUR_DATA)):
        if name in ("export", "patchfiles"):
            os.makedirs(os.path.join(folder, name))
        else:
            os.symlink(os.path.join(ARDOUR_DATA, name), os.path.join(folder, name))


def prepare_home(home):
    # 32-bit float WAV at the session's rate: no dither, no normalising, no tags, named after the range
    export = os.path.join(home, ".config", "ardour7", "export")
    write_file(os.path.join(export, "zelto-test.format"), f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Zelto test float WAV" id="{EXPORT_FORMAT}" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
""")
    write_file(os.path.join(export, "zelto-test.preset"), f"""<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="{EXPORT_PRESET}" name="Zelto test float WAV">
  <ExportFormat id="{EXPORT_FORMAT}"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
""")
    # Zelto's update notice off (the namespace would stop it anyway). Ardour's session tool has no
    # announcement or update check of its own: that lives in the editor, which never starts here.
    write_file(os.path.join(home, ".config", "Fennick", "Zelto", "UI.settings"),
               '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
               '  <VALUE name="ui" val="{&quot;updateCheck&quot;:false}"/>\n</PROPERTIES>\n')


class Case:
    def __init__(self, args, isolation, work):
        self.args = args
        self.isolation = isolation
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        prepare_home(self.home)
        self.env = dict(os.environ)
        data = os.path.join(work, "ardour-data")
        ardour_data(data)
        self.env.update({
            "LD_LIBRARY_PATH": ARDOUR_LIB,
            "ARDOUR_DATA_PATH": data,
            "ARDOUR_CONFIG_PATH": "/etc/ardour7",
            "ARDOUR_DLL_PATH": ARDOUR_LIB,
            "VAMP_PATH": os.path.join(ARDOUR_LIB, "vamp"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "LV2_PATH": os.path.dirname(os.path.abspath(args.lv2_bundle)),
            "VST3_PATH": os.path.dirname(self.vst3_bundle()),
            "ZELTO_DAW_LIB": os.path.join(HERE, "zelto_daw.lua"),
            "ZELTO_DAW_FORMAT": args.format,
            "ZELTO_DAW_PRESET": EXPORT_PRESET,
            "DISPLAY": "none",  # nothing here may open a window or reach any X server
        })
        self.env.pop("JACK_DEFAULT_SERVER", None)
        # no JACK client here may start a server of its own (one that fails to start keeps its place
        # in JACK's table of servers for good)
        self.env["JACK_NO_START_SERVER"] = "1"
        self.seconds = 0.0
        self.runs = 0

    def vst3_bundle(self):
        # .../Zelto.vst3/Contents/x86_64-linux/Zelto.so
        return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(self.args.vst3_binary))))

    def isolated(self, command, log, timeout, extra_env=None, watch=None):
        """Runs COMMAND without network; (exit status, seconds taken, what `watch` said). `watch` is
        asked every tenth of a second while the process runs; as soon as it says anything but None,
        the process is ended and the answer kept. The status is None when the process had not exited
        by itself within `timeout` seconds."""
        env = dict(self.env)
        env.update(extra_env or {})
        started = time.monotonic()
        status, said = None, None
        with open(log, "ab") as out:
            process = subprocess.Popen(self.isolation + command, stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=env, cwd=self.work)
            while time.monotonic() - started < timeout:
                said = watch() if watch is not None else None
                if said is not None:
                    break
                try:
                    status = process.wait(timeout=0.1)
                    break
                except subprocess.TimeoutExpired:
                    pass
            stop(process, signal.SIGKILL)
        return status, time.monotonic() - started, said

    def scan_vst3(self):
        """Ardour's session tool reads VST3 plug-ins from the scan cache only; its scanner makes it."""
        log = os.path.join(self.work, "vst3-scan.log")
        status, _, _ = self.isolated([os.path.join(ARDOUR_LIB, "ardour-vst3-scanner"), "-f", self.vst3_bundle()], log, 60)
        if status != 0:
            raise RuntimeError(f"ardour-vst3-scanner failed (status {status}):\n{tail(log)}")

    def start_jack(self, rate, run_dir):
        """A JACK server with the dummy driver at `rate`, named after this case's folder (which no
        other process has) and the run. Ardour's own dummy backend is not used: its exports corrupt
        Ardour's heap now and then, without any plug-in."""
        name = f"zelto-daw-{os.path.basename(self.work).rsplit('-', 1)[-1]}-{self.runs}"
        log = open(os.path.join(run_dir, "jackd.log"), "ab")
        # a client slow to answer (a loaded machine) is waited for a while rather than thrown out
        # the server stays outside the namespace: its clients on this side (jack_wait) would not find
        # it inside one, while Ardour inside one does find it outside
        server = subprocess.Popen(["jackd", "--name", name, "--no-realtime", "-t", "5000", "-d", "dummy",
                                                    "--rate", str(rate), "--period", "256"],
                                  stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env)
        log.close()
        up = wait_for_jack(name, server, self.env)
        if not up:
            self.stop_jack(name, server, run_dir)
            log = os.path.join(run_dir, "jackd.log")
            full = ""
            with open(log, encoding="utf-8", errors="replace") as f:
                if "Too many servers already active" in f.read():
                    # JACK keeps the servers of a user in a table of eight in /dev/shm and frees an
                    # entry only when a server of the same name starts again
                    full = ("; JACK's table of servers is full of servers that ended without leaving it "
                            "(when no JACK server runs, removing /dev/shm/jack-shm-registry clears it)")
            raise RuntimeError(f"JACK server {name}: not up within 15 s{full}\n{tail(log)}")
        return name, server

    def stop_jack(self, name, server, run_dir):
        """Stops a server from start_jack and clears what it leaves. JACK keeps the servers of a user
        in a table of eight (in /dev/shm) and frees an entry only when its server ends by itself or
        when a server of the same name starts again; a server that died (a client in a broken
        Ardour can take it down) or had to be killed is therefore started once more and stopped,
        or its entry would be lost to every JACK user of the machine."""
        stop(server, grace=15)
        if server.returncode != 0:
            again = subprocess.Popen(["jackd", "--name", name, "--no-realtime", "-d", "dummy", "--rate", "48000"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, env=self.env)
            wait_for_jack(name, again, self.env)
            stop(again, grace=15)
            if again.returncode != 0:
                print(f"      JACK server {name} ended uncleanly (status {server.returncode}) and its entry in "
                      f"JACK's table of servers could not be freed", flush=True)
        # what a client ended by force leaves of its own under this server's (unique) name
        for leftover in glob.glob(os.path.join("/dev/shm", glob.escape(f"jack_sem.{os.getuid()}_{name}_") + "*")):
            try:
                os.remove(leftover)
            except OSError:
                pass

    def ardour(self, script, rate, folder, extra_env=None, prepare=None):
        """Runs tests/daw/runs/SCRIPT in a new Ardour process on a JACK server of its own at `rate`,
        working in a new folder FOLDER-ATTEMPT (after prepare(folder) when given); its results.

        Ardour 7.3 breaks down now and then, with no plug-in in the track as well: its export thread
        frees a connection twice as an export starts (ExportHandler::start_timespan_bg, more often on
        a loaded machine), or it loses its JACK connection or stops processing. Such a run is started
        again, up to ATTEMPTS times, each breakdown reported; the exports a broken attempt finished are
        kept and not made again, so every attempt gets further. A step that fails in a run that did
        not break down fails at once."""
        breakdowns = []
        earlier = {}  # the exports that broken attempts finished, kept for the next one
        earlier_path = os.path.join(self.work, f"{folder}-earlier.txt")
        for attempt in range(1, ATTEMPTS + 1):
            run_dir = os.path.join(self.work, f"{folder}-{attempt}")
            os.makedirs(run_dir)
            if prepare is not None:
                prepare(run_dir)
            env = dict(extra_env or {})
            if earlier:
                with open(earlier_path, "w", encoding="utf-8") as f:
                    f.writelines(f"{key}\t{value}\n" for key, value in earlier.items())
                env["ZELTO_DAW_EARLIER"] = earlier_path
            outcome, value = self.run_once(script, rate, run_dir, env)
            if outcome == "done":
                return value
            if outcome == "failed":
                raise RuntimeError(value)
            text, finished = value
            value = text
            earlier.update({key: path for key, path in finished.items()
                            if key.startswith("export.") and os.path.isfile(path)})
            breakdowns.append(value)
            print(f"      Ardour broke down in {script} (attempt {attempt} of {ATTEMPTS}): "
                  f"{value.splitlines()[0]}", flush=True)
        raise RuntimeError(f"{script}: Ardour broke down {ATTEMPTS} times in a row; the last time:\n{breakdowns[-1]}")

    def run_once(self, script, rate, run_dir, extra_env):
        """("done", results), ("failed", what) or ("broke", (what, results so far))."""
        log = os.path.join(run_dir, "ardour.log")
        path = os.path.join(run_dir, "results.txt")
        jack, server = self.start_jack(rate, run_dir)
        env = {"ZELTO_DAW_WORK": run_dir, "ZELTO_DAW_RESULTS": path, "ZELTO_DAW_RATE": str(rate),
               "JACK_DEFAULT_SERVER": jack, "JACK_NO_START_SERVER": "1"}
        env.update(extra_env or {})

        def read_results():
            found = {}
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    for line in f:
                        key, _, value = line.rstrip("\n").partition("\t")
                        found[key] = value
            return found

        def log_says(text):
            with open(log, encoding="utf-8", errors="replace") as f:
                return text in f.read()

        def watch():
            # the script's last act is to mark its results complete: Ardour is ended there, before it
            # closes the session (see Z.done in zelto_daw.lua)
            if read_results().get("done") == "1":
                return "done"
            if log_says("JACK HALTED"):
                return "halted"
            return None

        try:
            wrap = os.environ.get("ZELTO_DAW_WRAP", "").split()  # e.g. a debugger, by hand
            status, seconds, said = self.isolated(wrap + [os.path.join(ARDOUR_LIB, "luasession"), os.path.join(HERE, "runs", script)],
                                                  log, RUN_TIMEOUT, env, watch)
        finally:
            self.stop_jack(jack, server, run_dir)
        self.seconds += seconds
        self.runs += 1
        results = read_results()
        if log_says("JUCE Assertion failure"):
            return "failed", f"{script}: the plug-in hit a JUCE assertion\n{tail(log)}"
        if said == "done":
            return "done", results
        if said == "halted":
            return "broke", (f"{script}: Ardour lost its JACK connection\n{tail(log)}", results)
        if status is None:
            return "broke", (f"{script}: Ardour did not get to the end within {RUN_TIMEOUT} s\n{tail(log)}", results)
        if status < 0:
            return "broke", (f"{script}: Ardour died of signal {-status}\n{tail(log)}", results)
        if "broke" in results:
            return "broke", (f"{script}: {results['broke']}\n{tail(log)}", results)
        if "error" in results:
            return "failed", f"{script}: {results['error']}\n{tail(log)}"
        return "failed", f"{script}: the script stopped before its end (exit status {status})\n{tail(log)}"


def wait_for_jack(name, server, env, seconds=15):
    """Whether the JACK server `name` (the process `server`) takes clients within `seconds`. jack_wait
    gives up at once when it meets a server that is registered but not yet listening, so it is asked
    again until the deadline, as long as the server runs."""
    deadline = time.monotonic() + seconds
    while server.poll() is None:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        try:
            if subprocess.run(["jack_wait", "--server", name, "--wait", "--timeout", str(max(1, int(left)))],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                              timeout=left + 10).returncode == 0:
                return server.poll() is None
        except subprocess.TimeoutExpired:
            return False
        time.sleep(0.1)
    return False


def stop(process, first=signal.SIGTERM, grace=10):
    """Ends a process we started (terminate, then kill), each with a bounded wait. unshare runs its
    command in its own place (no fork), so the process is the program itself; every process here stays
    in the test's process group, so that nothing outlives a test that is stopped from outside."""
    for sig in (first, signal.SIGKILL):
        if process.poll() is not None:
            return
        try:
            process.send_signal(sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass


def tail(path, lines=30):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            kept = [l for l in f.read().splitlines() if "encoder is not available" not in l]
        return "---- " + os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path) + \
            f" (last {lines} lines)\n" + "\n".join(kept[-lines:])
    except OSError:
        return f"(no log at {path})"


def listing(text, shown=12):
    """A results list ("-" when empty) as "N: first ... " for a check's detail."""
    if text is None:
        return "not reported"
    items = [] if text == "-" else text.split(" ")
    if not items:
        return "none"
    more = f" … ({len(items) - shown} more)" if len(items) > shown else ""
    return f"{len(items)}: " + " ".join(items[:shown]) + more


def near(value, expected, tolerance=1e-3):
    try:
        return abs(float(value) - expected) <= tolerance
    except (TypeError, ValueError):
        return False


def offsets_text(frames, period):
    offsets = wavcheck.grid_offsets(frames, period)
    if not offsets:
        return "no onsets"
    shown = " ".join(f"{o:+g}" for o in offsets)
    return f"{len(offsets)} onsets, offsets from the grid {min(offsets):+g} ... {max(offsets):+g} samples [{shown}]"


# ---------------------------------------------------------------------------------------------------
# The cases

def case_midi_grid(case, c):
    r = case.ardour("grid.lua", 48000, "grid")
    beat = int(float(r["beat"]))
    notes = wavcheck.read_wav(r["export.notes"])
    found = wavcheck.onsets(notes)
    expected = [b * beat for b in range(1, 9)]
    c.check(len(found) == len(expected), "MIDI region: one onset per note-on beat",
            f"expected {len(expected)}, found {len(found)} at {found}")
    late = [f - e for f, e in zip(found, expected)]
    c.check(len(found) == len(expected) and all(abs(d) <= TOLERANCE for d in late),
            f"MIDI region: onsets on the beat within ±{TOLERANCE} samples (48 kHz)",
            "offsets " + " ".join(f"{d:+d}" for d in late))

    longer = wavcheck.read_wav(r["export.bd_decay_100"])
    c.check(near(r.get("read.bd_decay"), 100), "BD Decay set to 100 through Ardour reads back 100",
            f"reads {r.get('read.bd_decay')}")
    # the later half of every beat holds the bass drum's tail
    tail_before = sum(wavcheck.energy(notes, e + beat // 2, e + beat) for e in expected)
    tail_after = sum(wavcheck.energy(longer, e + beat // 2, e + beat) for e in expected)
    c.check(tail_after > 4.0 * tail_before, "BD Decay 100 makes the bass drum ring on",
            f"energy in the second half of each beat {tail_before:.3g} -> {tail_after:.3g}")
    moved = [f - e for f, e in zip(wavcheck.onsets(longer), expected)]
    c.check(len(moved) == len(expected) and all(abs(d) <= TOLERANCE for d in moved),
            "with BD Decay 100 the onsets stay on the beat", "offsets " + " ".join(f"{d:+d}" for d in moved))

    quieter = wavcheck.read_wav(r["export.volume_60"])
    c.check(near(r.get("read.volume"), 60), "Volume set to 60 through Ardour reads back 60",
            f"reads {r.get('read.volume')}")
    p_before, p_after = wavcheck.peak(longer), wavcheck.peak(quieter)
    c.check(0.0 < p_after < 0.8 * p_before, "Volume 60 lowers the output",
            f"peak {p_before:.4f} -> {p_after:.4f}")


def case_rhythm_grid(case, c):
    for rate in (44100, 48000, 96000):
        r = case.ardour("rhythm.lua", rate, f"rhythm-{rate}")
        beat = int(float(r["beat"]))
        c.check(near(r.get("read.rhy_mode"), 1) and near(r.get("read.mute_sd"), 1),
                f"{rate} Hz: RHY Mode on Play and the other voices muted through Ardour",
                f"RHY Mode {r.get('read.rhy_mode')}, Mute Snare Drum {r.get('read.mute_sd')}")
        take = wavcheck.read_wav(r["export.rhythm"])
        found = wavcheck.onsets(take)
        step = beat / 4.0
        offsets = wavcheck.grid_offsets(found, step)
        bar_starts = [b * 4 * beat for b in range(2)]
        starts_hit = all(any(abs(f - s) <= 4 * TOLERANCE + step / 2 for f in found) for s in bar_starts)
        c.check(len(found) >= 4 and starts_hit, f"{rate} Hz: the rhythm player plays the bass drum in both bars",
                f"onsets at {found}")
        c.check(bool(found) and all(abs(o) <= TOLERANCE for o in offsets),
                f"{rate} Hz: every bass drum onset on the sixteenth grid within ±{TOLERANCE} samples",
                offsets_text(found, step))


def case_reopen(case, c):
    first = case.ardour("save.lua", 48000, "save")
    # each process that reopens it gets the saved session as it was left
    second = case.ardour("reopen.lua", 48000, "reopen",
                         prepare=lambda run_dir: shutil.copytree(first["session"], os.path.join(run_dir, "reopen")))
    changed = {"bd_decay": 100, "volume": 90, "note_map": 1}

    stages = [("after loading", "after_load", first, None),
              ("after a change", "after_change", first, changed),
              ("after reopening", "after_reopen", second, changed)]
    for stage, key, results, values in stages:
        if values is not None:
            wrong = [f"{i}={results.get(key + '.' + i)} (set {v})" for i, v in values.items()
                     if not near(results.get(key + "." + i), v)]
            c.check(not wrong, f"{stage}: BD Decay, Volume and Note Map read as set",
                    "all three" if not wrong else ", ".join(wrong))
        off = results.get(key + ".off_default")
        c.check(off == "-", f"{stage}: every {'other ' if values else ''}control reads its default",
                "off their default (value(default)) " + listing(off))

    a, b, again = first["export.first"], second["export.reopened"], first["export.second"]
    same = wavcheck.data_bytes(a) == wavcheck.data_bytes(b)
    n, at, largest, relative = wavcheck.difference(wavcheck.read_wav(a), wavcheck.read_wav(b))
    c.check(same, "the reopened session exports the same audio bit for bit",
            "identical" if same else
            f"first difference at frame {at} of {n}, largest {largest:.3g}, RMS of the difference "
            f"{100 * relative:.2f} % of the signal's")
    repeat = wavcheck.data_bytes(a) == wavcheck.data_bytes(again)
    n, at, largest, relative = wavcheck.difference(wavcheck.read_wav(a), wavcheck.read_wav(again))
    c.note("a second export in the first process was " + ("identical" if repeat else
           f"different from frame {at} (largest {largest:.3g}, RMS {100 * relative:.2f} %)"))


def case_kits(case, c):
    rate, bars = 44100, 2
    renders = {}
    for kit in FACTORY_KITS:
        out = os.path.join(case.work, "render", f"{kit}.wav")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        done = subprocess.run([case.args.render, "--style", "Rock1", "--kit", kit, "--bars", str(bars),
                               "--bpm", "120", "--rate", str(rate), "-o", out],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=case.env, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"zelto-render --kit '{kit}' failed:\n{done.stdout.decode(errors='replace')}")
        renders[kit] = wavcheck.read_wav(out)

    r = case.ardour("kits.lua", rate, "kits", {"ZELTO_DAW_KITS": "|".join(FACTORY_KITS)})
    kit_values = preset_port_values(case.args.lv2_bundle, ("bd_decay", "sd_decay", "hh_tune"))
    c.note(f"the host's preset list: {r.get('presets') or '(empty)'}")
    frames = min(w.frames for w in renders.values())
    profiles = {k: wavcheck.loudness_profile(w, frames=frames) for k, w in renders.items()}

    def distances(path):
        mine = wavcheck.loudness_profile(wavcheck.read_wav(path), frames=frames)
        found = {k: wavcheck.profile_distance(mine, p) for k, p in profiles.items()}
        return found, min(found, key=found.get), ", ".join(f"{k} {d:.2f}" for k, d in found.items())

    apart = min(wavcheck.profile_distance(profiles[a], profiles[b])
                for a in FACTORY_KITS for b in FACTORY_KITS if a < b)
    c.note(f"the renders of two kits lie at least {apart:.2f} dB apart")
    # the comparison itself, on the sound a new instance has
    found, nearest, text = distances(r["export.as_loaded"])
    c.check(nearest == FACTORY_KITS[0] and found[nearest] < KIT_DISTANCE,
            f"as loaded, Zelto in Ardour sounds like zelto-render's '{FACTORY_KITS[0]}'",
            "distance (dB) to each kit's render: " + text)
    for index, kit in enumerate(FACTORY_KITS, 1):
        if f"export.kit{index}" not in r:
            c.check(False, f"'{kit}' can be chosen from the host's preset list",
                    f"not there; the list holds: {r.get('presets') or 'nothing'}")
            continue
        c.check(r.get(f"loaded.{index}") == "true", f"'{kit}' chosen from the host's preset list",
                f"load_preset said {r.get(f'loaded.{index}')}")
        found, nearest, text = distances(r[f"export.kit{index}"])
        c.check(nearest == kit and found[kit] < KIT_DISTANCE,
                f"'{kit}' from the preset list sounds like zelto-render's '{kit}'",
                "distance (dB) to each kit's render: " + text)
        wanted = kit_values.get(kit, {})
        wrong = [f"{i} {r.get(f'shown.{index}.{i}')} (the kit's {v:g})" for i, v in wanted.items()
                 if not near(r.get(f"shown.{index}.{i}"), v)]
        c.check(len(wanted) == 3 and not wrong, f"'{kit}' from the preset list: Ardour shows the kit's values",
                "BD Decay, SD Decay and HH Tune as the kit sets them" if wanted and not wrong
                else ", ".join(wrong) or "the kit's values not found in the bundle")


def preset_port_values(bundle, symbols):
    """{kit: {symbol: value}} for the factory kits as the LV2 bundle's presets set their ports (the
    plug-in's own test checks that these are the values a kit gives the plug-in)."""
    found, label = {}, None
    with open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8") as f:
        for line in f:
            m = re.search(r'rdfs:label "([^"]*)"', line)
            if m:
                label = m.group(1)
            m = re.search(r'lv2:port \[ lv2:symbol "(\w+)" ; pset:value ([-0-9.]+) \]', line)
            if m and label is not None and m.group(1) in symbols:
                found.setdefault(label, {})[m.group(1)] = float(m.group(2))
    return found


CASES = {
    "midi_grid": case_midi_grid,
    "rhythm_grid": case_rhythm_grid,
    "reopen": case_reopen,
    "kits": case_kits,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--format", choices=["lv2", "vst3"], required=True)
    parser.add_argument("--lv2-bundle", required=True, help="the Zelto.lv2 folder")
    parser.add_argument("--vst3-binary", required=True, help="Zelto.vst3/Contents/x86_64-linux/Zelto.so")
    parser.add_argument("--render", help="zelto-render (the kits case)")
    args = parser.parse_args()

    if shutil.which(ARDOUR_LUA) is None or not os.access(os.path.join(ARDOUR_LIB, "luasession"), os.X_OK):
        print(f"FAIL: {ARDOUR_LUA} is missing (Debian's ardour package; scripts/setup.sh installs it)")
        return 1
    bundle = args.lv2_bundle if args.format == "lv2" else args.vst3_binary
    if not os.path.exists(bundle):
        print(f"FAIL: no {args.format} bundle at {bundle}")
        return 1
    if args.case == "kits" and not (args.render and os.access(args.render, os.X_OK)):
        print(f"FAIL: the kits case needs zelto-render (--render), got {args.render}")
        return 1
    isolation = network_isolation()
    if isolation is None:
        print("SKIP: cannot make a network namespace here (unshare -n as root, unshare -rn otherwise); "
              "Ardour is not started without one")
        return SKIP

    work = tempfile.mkdtemp(prefix=f"zelto-daw-{args.case}-{args.format}-")
    keep = os.environ.get("ZELTO_DAW_KEEP") == "1"
    c = Checks()
    started = time.monotonic()
    try:
        case = Case(args, isolation, work)
        print(f"{args.case} ({args.format}) in Ardour, network namespace by '{' '.join(isolation)}'", flush=True)
        if args.format == "vst3":
            case.scan_vst3()
        CASES[args.case](case, c)
        c.note(f"{case.runs} Ardour run(s), {case.seconds:.1f} s in Ardour, {time.monotonic() - started:.1f} s in all")
    except (RuntimeError, ValueError, OSError, KeyError) as e:
        c.check(False, "the case ran to its end", f"{type(e).__name__}: {e}")
    finally:
        if keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
