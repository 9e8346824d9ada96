// Pattern editing, the undo stack and value texts: plain functions with no page or bridge in sight,
// so node can test them as they are.
//
// A lane as the page edits it: steps[64] (0 off, 1 on, 2 accented), vel[64] (1 … 127), length,
// rate, fill[16] (0/1/2) and fvel[16]. The plug-in speaks in 32-bit mask halves and hex texts.
(function (g) {
  "use strict";

  var STEPS = 64;
  var FILL_STEPS = 16;
  var DEFAULT_VEL = 110;
  var RATE_NAMES = ["1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"];
  var VOICE_IDS = ["bd", "sd", "rs", "hh", "cy", "ma", "cl", "hb", "lb", "lc", "cb", "tb", "gu", "mb"];

  function clampInt(x, lo, hi) {
    x = Math.round(Number(x));
    if (!isFinite(x))
      return lo;
    return x < lo ? lo : x > hi ? hi : x;
  }

  function filled(n, value) {
    var a = new Array(n);
    for (var i = 0; i < n; ++i)
      a[i] = value;
    return a;
  }

  function emptyLane() {
    return { steps: filled(STEPS, 0), vel: filled(STEPS, DEFAULT_VEL), length: 16, rate: 3,
      fill: filled(FILL_STEPS, 0), fvel: filled(FILL_STEPS, DEFAULT_VEL) };
  }

  function cloneLane(l) {
    return { steps: l.steps.slice(), vel: l.vel.slice(), length: l.length, rate: l.rate,
      fill: l.fill.slice(), fvel: l.fvel.slice() };
  }

  function sameLane(a, b) {
    if (a.length !== b.length || a.rate !== b.rate)
      return false;
    for (var i = 0; i < STEPS; ++i)
      if (a.steps[i] !== b.steps[i] || a.vel[i] !== b.vel[i])
        return false;
    for (var j = 0; j < FILL_STEPS; ++j)
      if (a.fill[j] !== b.fill[j] || a.fvel[j] !== b.fvel[j])
        return false;
    return true;
  }

  // Bit `bit` of a mask held as two unsigned 32-bit halves.
  function bitOf(lo, hi, bit) {
    var word = bit < 32 ? lo : hi;
    return ((word >>> (bit & 31)) & 1) === 1;
  }

  // {lo, hi} of the steps whose value passes `pred`, as non-negative numbers.
  function maskOf(steps, pred) {
    var lo = 0, hi = 0;
    for (var i = 0; i < steps.length && i < STEPS; ++i) {
      if (!pred(steps[i]))
        continue;
      if (i < 32)
        lo = (lo | (1 << i)) >>> 0;
      else
        hi = (hi | (1 << (i - 32))) >>> 0;
    }
    return { lo: lo, hi: hi };
  }

  function isOn(s) { return s > 0; }
  function isAccent(s) { return s === 2; }

  function fillMask(fill, pred) {
    var m = 0;
    for (var i = 0; i < FILL_STEPS; ++i)
      if (pred(fill[i]))
        m |= 1 << i;
    return m;
  }

  function hexOf(values) {
    var out = "";
    for (var i = 0; i < values.length; ++i) {
      var v = clampInt(values[i], 1, 127);
      out += (v < 16 ? "0" : "") + v.toString(16);
    }
    return out;
  }

  // `n` values from a text of 2n hex digits; anything else gives null.
  function valuesOfHex(text, n) {
    if (typeof text !== "string" || text.length !== 2 * n || !/^[0-9a-fA-F]*$/.test(text))
      return null;
    var out = new Array(n);
    for (var i = 0; i < n; ++i)
      out[i] = parseInt(text.substr(2 * i, 2), 16);
    return out;
  }

  function velocitiesOf(text, n) {
    var v = valuesOfHex(text, n);
    return v ? v.map(function (x) { return clampInt(x, 1, 127); }) : filled(n, DEFAULT_VEL);
  }

  // Lane v of the snapshot's "seq" object.
  function laneFromSeq(seq, v) {
    var l = emptyLane();
    var at = function (key, fallback) {
      var a = seq && seq[key];
      return Array.isArray(a) && a[v] !== undefined ? a[v] : fallback;
    };
    var lo = at("lo", 0) >>> 0, hi = at("hi", 0) >>> 0, alo = at("alo", 0) >>> 0, ahi = at("ahi", 0) >>> 0;
    var fill = at("fill", 0) | 0, facc = at("facc", 0) | 0;
    for (var i = 0; i < STEPS; ++i)
      l.steps[i] = bitOf(lo, hi, i) ? (bitOf(alo, ahi, i) ? 2 : 1) : 0;
    for (var j = 0; j < FILL_STEPS; ++j)
      l.fill[j] = (fill >> j) & 1 ? ((facc >> j) & 1 ? 2 : 1) : 0;
    l.vel = velocitiesOf(at("vel", ""), STEPS);
    l.fvel = velocitiesOf(at("fvel", ""), FILL_STEPS);
    l.length = clampInt(at("length", 16), 1, STEPS);
    l.rate = clampInt(at("rate", 3), 0, 5);
    return l;
  }

  // The whole argument list of seqLane for voice v: every field of the lane is written.
  function laneArgs(v, l) {
    var on = maskOf(l.steps, isOn), acc = maskOf(l.steps, isAccent);
    return [v, on.lo, on.hi, clampInt(l.length, 1, STEPS), clampInt(l.rate, 0, 5), acc.lo, acc.hi,
      hexOf(l.vel), fillMask(l.fill, isOn), fillMask(l.fill, isAccent), hexOf(l.fvel)];
  }

  // A lane from a text of step digits ("0", "1", "2") and a velocity text, as the rhythm conversion
  // and the MIDI import give them; the fill of `keep` stays.
  function laneFromDigits(digits, vels, length, rate, keep) {
    var l = keep ? cloneLane(keep) : emptyLane();
    for (var i = 0; i < STEPS; ++i) {
      var c = typeof digits === "string" ? digits.charAt(i) : "";
      l.steps[i] = c === "2" ? 2 : c === "1" ? 1 : 0;
    }
    l.vel = velocitiesOf(vels, STEPS);
    l.length = clampInt(length, 1, STEPS);
    l.rate = clampInt(rate, 0, 5);
    return l;
  }

  // Edits: each returns a new lane and leaves its input alone.
  function toggleStep(l, i) {
    var n = cloneLane(l);
    n.steps[i] = n.steps[i] ? 0 : 1;
    return n;
  }

  // The accent gesture: an off step comes on accented, an on step flips its accent.
  function accentStep(l, i) {
    var n = cloneLane(l);
    n.steps[i] = n.steps[i] === 2 ? 1 : 2;
    return n;
  }

  function setVelocity(l, i, vel) {
    var n = cloneLane(l);
    n.vel[i] = clampInt(vel, 1, 127);
    return n;
  }

  function toggleFill(l, i, accent) {
    var n = cloneLane(l);
    n.fill[i] = accent ? (n.fill[i] === 2 ? 1 : 2) : (n.fill[i] ? 0 : 1);
    return n;
  }

  function setFillVelocity(l, i, vel) {
    var n = cloneLane(l);
    n.fvel[i] = clampInt(vel, 1, 127);
    return n;
  }

  function setLength(l, length) {
    var n = cloneLane(l);
    n.length = clampInt(length, 1, STEPS);
    return n;
  }

  function setRate(l, rate) {
    var n = cloneLane(l);
    n.rate = clampInt(rate, 0, 5);
    return n;
  }

  // Empties the steps; velocities go back to the default so a cleared lane starts afresh.
  function clearLane(l) {
    var n = cloneLane(l);
    n.steps = filled(STEPS, 0);
    n.vel = filled(STEPS, DEFAULT_VEL);
    return n;
  }

  // Rotates the audible part (the first `length` steps) by `by` steps: positive moves later.
  // Steps past the length stay where they are.
  function rotateLane(l, by) {
    var n = cloneLane(l);
    var len = clampInt(l.length, 1, STEPS);
    var k = ((Math.round(by) % len) + len) % len;
    for (var i = 0; i < len; ++i) {
      var from = (i - k + len) % len;
      n.steps[i] = l.steps[from];
      n.vel[i] = l.vel[from];
    }
    return n;
  }

  // Copy takes the pattern (steps, velocities, length, rate); paste puts it over a lane and keeps
  // that lane's fill, which belongs to the voice's fill editor.
  function copyLane(l) {
    return { steps: l.steps.slice(), vel: l.vel.slice(), length: l.length, rate: l.rate };
  }

  function pasteLane(l, clip) {
    var n = cloneLane(l);
    n.steps = clip.steps.slice();
    n.vel = clip.vel.slice();
    n.length = clip.length;
    n.rate = clip.rate;
    return n;
  }

  // Lists of lanes by voice, equal lane for lane.
  function sameLanes(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length)
      return false;
    for (var v = 0; v < a.length; ++v)
      if (!a[v] || !b[v] || !sameLane(a[v], b[v]))
        return false;
    return true;
  }

  // A change of length or rate moves the lane against the others: the clocks need a new anchor.
  function timingChanged(a, b) {
    return !a || !b || a.length !== b.length || a.rate !== b.rate;
  }

  // Undo of pattern edits. An entry is {key, changes: [{voice, before, after}], state}; a push with
  // the key of the entry on top (one velocity drag, one wheel burst) merges into it. `state` is
  // {before, after}: what else the edit changed (the tempo of a MIDI import, the preset rhythm that
  // "to lanes" turned off), handed back with the lanes as `list.state`.
  function UndoStack(limit) {
    this.limit = limit || 200;
    this.done = [];
    this.undone = [];
  }

  UndoStack.prototype.push = function (changes, key, state) {
    changes = changes.filter(function (c) { return !sameLane(c.before, c.after); });
    if (!changes.length && !state)
      return false;
    var top = this.done[this.done.length - 1];
    if (key && !state && top && top.key === key && !top.state) {
      changes.forEach(function (c) {
        var same = top.changes.filter(function (t) { return t.voice === c.voice; })[0];
        if (same)
          same.after = c.after;
        else
          top.changes.push(c);
      });
    } else {
      this.done.push({ key: key || null, changes: changes, state: state || null });
      if (this.done.length > this.limit)
        this.done.shift();
    }
    this.undone = [];
    return true;
  };

  // Lanes to write to go back one step: [{voice, lane}], or null when there is nothing.
  UndoStack.prototype.undo = function () {
    var e = this.done.pop();
    if (!e)
      return null;
    this.undone.push(e);
    var list = e.changes.map(function (c) { return { voice: c.voice, lane: cloneLane(c.before) }; });
    list.state = e.state ? e.state.before : null;
    return list;
  };

  UndoStack.prototype.redo = function () {
    var e = this.undone.pop();
    if (!e)
      return null;
    e.key = null; // a redone entry is closed: the next drag starts its own
    this.done.push(e);
    var list = e.changes.map(function (c) { return { voice: c.voice, lane: cloneLane(c.after) }; });
    list.state = e.state ? e.state.after : null;
    return list;
  };

  UndoStack.prototype.canUndo = function () { return this.done.length > 0; };
  UndoStack.prototype.canRedo = function () { return this.undone.length > 0; };
  UndoStack.prototype.clear = function () {
    this.done = [];
    this.undone = [];
  };
  // The history is about the lanes the page had. When the plug-in's lanes turn out to be others (a
  // preset, state or kit load, a reset, an edit from elsewhere), undoing would write lanes from
  // before over them: the history goes. Answers whether it was kept.
  UndoStack.prototype.keepIfSame = function (had, now) {
    if (sameLanes(had, now))
      return true;
    this.clear();
    return false;
  };
  UndoStack.prototype.seal = function () {
    var top = this.done[this.done.length - 1];
    if (top)
      top.key = null;
  };

  // ----------------------------------------------------------------------------------------------
  // Values: normalised 0 … 1 on the bridge, raw 0 … 127 or a choice index in the plug-in.

  function rawOf(norm) { return clampInt(norm * 127, 0, 127); }
  function choiceOf(norm, count) { return count > 1 ? clampInt(norm * (count - 1), 0, count - 1) : 0; }
  function normOfChoice(index, count) { return count > 1 ? clampInt(index, 0, count - 1) / (count - 1) : 0; }

  var DECAY = { bd: [0.03, 1], sd: [0.02, 0.6], rs: [0.002, 0.08], hh: [0.01, 0.6], cy: [0.05, 3],
    ma: [0.005, 0.6], cl: [0.005, 0.2], hb: [0.01, 0.4], lb: [0.01, 0.4], lc: [0.03, 1.2],
    cb: [0.02, 0.8], tb: [0.013, 1.5], gu: [0.05, 1], mb: [0.01, 0.5] };
  var RATIO_TUNE = { hh: 1, cy: 1, ma: 1, tb: 1, gu: 1, mb: 1 };

  function expMap(lo, hi, raw) { return lo * Math.pow(hi / lo, raw / 127); }
  function linMap(lo, hi, raw) { return lo + (hi - lo) * raw / 127; }
  function percent(x) { return Math.round(x * 100) + "%"; }
  function signed(x, digits) {
    var t = Math.abs(x).toFixed(digits);
    return (Number(t) === 0 ? "" : x > 0 ? "+" : "\u2212") + t;
  }
  function decibels(gain) {
    return gain <= 0 ? "\u2212\u221e dB" : signed(20 * Math.log10(gain), 1) + " dB";
  }
  function seconds(s) {
    return s < 1 ? Math.round(s * 1000) + " ms" : s.toFixed(2) + " s";
  }

  // The text a musician reads for parameter `id` at normalised value `norm`.
  function formatParam(id, norm, options) {
    if (Array.isArray(options) && options.length)
      return String(options[choiceOf(norm, options.length)]);
    var raw = rawOf(norm);
    var m = /^([a-z]{2})_(tune|decay|snappy|rate|drive|level|pan|rev|dly)$/.exec(id);
    if (m) {
      var voice = m[1];
      switch (m[2]) {
        case "tune":
          return signed(RATIO_TUNE[voice] ? 12 * Math.log2(expMap(0.5, 2, raw)) : linMap(-12, 12, raw), 1) + " st";
        case "decay":
          return DECAY[voice] ? seconds(expMap(DECAY[voice][0], DECAY[voice][1], raw)) : String(raw);
        case "drive":
          return linMap(0, 10, raw).toFixed(1);
        case "level":
          return decibels(linMap(0, 2, raw));
        case "pan":
          // raw 64 is the default, a hair right of the middle: it reads as centre
          var p = linMap(-100, 100, raw);
          return Math.abs(p) < 1 ? "C" : (p < 0 ? "L" : "R") + Math.round(Math.abs(p));
        default:
          return percent(raw / 127);
      }
    }
    switch (id) {
      case "master_drive": return linMap(0, 10, raw).toFixed(1);
      case "volume": return decibels(raw / 127);
      case "rev_hpf": case "dly_hpf": return Math.round(expMap(30, 800, raw)) + " Hz";
      case "rev_decay": return percent(linMap(0.2, 0.93, raw));
      case "rev_level": case "dly_level": return percent(linMap(0, 1.2, raw));
      case "dly_fdbk": return percent(linMap(0, 0.85, raw));
      default: return percent(raw / 127);
    }
  }

  // Parameter values travel as 32-bit floats: the plug-in's echo of the page's own value differs in
  // the last digits and is no change.
  var VALUE_TOLERANCE = 1e-6;
  function sameValue(a, b) {
    return Math.abs(Number(a) - Number(b)) <= VALUE_TOLERANCE;
  }

  // Whether a kit reported by the plug-in replaced the one shown before: another kit, or the same one
  // loaded (or saved) again. Only its edited mark coming on is an ordinary knob edit.
  function kitReplaced(before, after) {
    if (!after)
      return false;
    if (!before)
      return true;
    return before.src !== after.src || before.name !== after.name || (!!before.edited && !after.edited);
  }

  function formatBpm(bpm) {
    return (Math.round(Number(bpm) * 10) / 10).toFixed(1);
  }

  // Meter position 0 … 1 of a peak sample value over 60 dB.
  function meterLevel(peak) {
    if (!(peak > 0))
      return 0;
    var db = 20 * Math.log10(peak);
    return db <= -60 ? 0 : db >= 0 ? 1 : (db + 60) / 60;
  }

  // "12 · 1/16T": a lane's length and rate at its row end.
  function laneLabel(l) {
    return l.length + " \u00b7 " + (RATE_NAMES[l.rate] || "?");
  }

  var api = {
    FILL_STEPS: FILL_STEPS, RATE_NAMES: RATE_NAMES, VOICE_IDS: VOICE_IDS,
    clampInt: clampInt, emptyLane: emptyLane, cloneLane: cloneLane, sameLane: sameLane,
    timingChanged: timingChanged, sameValue: sameValue, kitReplaced: kitReplaced,
    hexOf: hexOf, valuesOfHex: valuesOfHex, laneFromSeq: laneFromSeq, laneArgs: laneArgs,
    laneFromDigits: laneFromDigits, toggleStep: toggleStep, accentStep: accentStep, setVelocity: setVelocity,
    toggleFill: toggleFill, setFillVelocity: setFillVelocity, setLength: setLength, setRate: setRate,
    clearLane: clearLane, rotateLane: rotateLane, copyLane: copyLane, pasteLane: pasteLane,
    UndoStack: UndoStack, rawOf: rawOf, choiceOf: choiceOf, normOfChoice: normOfChoice,
    formatParam: formatParam, formatBpm: formatBpm, meterLevel: meterLevel, laneLabel: laneLabel
  };
  g.ZeltoLogic = api;
})(globalThis);
