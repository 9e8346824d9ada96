// The page's pattern editing, undo stack and value texts, loaded as the page loads them (a classic
// script that sets globalThis.ZeltoLogic), in a sandbox.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../../", import.meta.url));
const sandbox = {};
sandbox.globalThis = sandbox;
vm.createContext(sandbox);
vm.runInContext(readFileSync(root + "panel/page/logic.js", "utf8"), sandbox, { filename: "logic.js" });
const L = sandbox.ZeltoLogic;
const plain = (x) => JSON.parse(JSON.stringify(x));

// A snapshot "seq" with lane v set from arrays of step numbers.
function seqWith(v, { on = [], acc = [], vel = {}, length = 16, rate = 3, fill = [], facc = [] } = {}) {
  const z = Array(14).fill(0);
  const seq = { lo: [...z], hi: [...z], alo: [...z], ahi: [...z], length: Array(14).fill(16), rate: Array(14).fill(3),
    vel: Array(14).fill("6e".repeat(64)), fill: [...z], facc: [...z], fvel: Array(14).fill("6e".repeat(16)) };
  const set = (lo, hi, steps) => {
    for (const s of steps) {
      if (s < 32) seq[lo][v] = (seq[lo][v] | (1 << s)) >>> 0;
      else seq[hi][v] = (seq[hi][v] | (1 << (s - 32))) >>> 0;
    }
  };
  set("lo", "hi", on);
  set("alo", "ahi", acc);
  const vels = Array(64).fill(110);
  for (const [s, x] of Object.entries(vel)) vels[s] = x;
  seq.vel[v] = vels.map((x) => x.toString(16).padStart(2, "0")).join("");
  seq.length[v] = length;
  seq.rate[v] = rate;
  seq.fill[v] = fill.reduce((m, s) => m | (1 << s), 0);
  seq.facc[v] = facc.reduce((m, s) => m | (1 << s), 0);
  return seq;
}

test("lanes go from the snapshot to seqLane arguments and back, bits 31 and 63 included", () => {
  const cases = [
    { on: [0, 4, 8, 12], acc: [0, 8] },
    { on: [31, 32, 63], acc: [31, 63], vel: { 31: 1, 32: 127, 63: 64 }, length: 64, rate: 5 },
    { on: [], length: 1, rate: 0, fill: [0, 15], facc: [15] },
  ];
  for (const c of cases) {
    const v = 5;
    const lane = L.laneFromSeq(seqWith(v, c), v);
    const args = L.laneArgs(v, lane);
    assert.equal(args.length, 11);
    const [voice, lo, hi, length, rate, alo, ahi, vel, fill, facc, fvel] = args;
    const back = seqWith(v, c);
    assert.deepEqual([voice, lo, hi, length, rate, alo, ahi], [v, back.lo[v], back.hi[v], c.length ?? 16, c.rate ?? 3, back.alo[v], back.ahi[v]]);
    assert.ok(lo >= 0 && hi >= 0 && alo >= 0 && ahi >= 0, "masks are non-negative");
    assert.equal(vel, back.vel[v]);
    assert.match(vel, /^[0-9a-f]{128}$/);
    assert.match(fvel, /^[0-9a-f]{32}$/);
    assert.deepEqual([fill, facc], [back.fill[v], back.facc[v]]);
    // and the arguments read as a snapshot give the same lane
    const again = { lo: [], hi: [], alo: [], ahi: [], length: [], rate: [], vel: [], fill: [], facc: [], fvel: [] };
    [again.lo[v], again.hi[v], again.length[v], again.rate[v], again.alo[v], again.ahi[v], again.vel[v], again.fill[v], again.facc[v], again.fvel[v]] =
      [lo, hi, length, rate, alo, ahi, vel, fill, facc, fvel];
    assert.ok(L.sameLane(L.laneFromSeq(again, v), lane));
  }
});

test("hex velocity texts: clamped to 1 … 127 on the way out, refused when malformed on the way in", () => {
  assert.equal(L.hexOf([0, 1, 15, 16, 127, 200, -4]), "01010f107f7f01");
  assert.deepEqual(plain(L.valuesOfHex("0aff", 2)), [10, 255]);
  for (const bad of ["0a", "0aff00", "0g11", 12, null]) assert.equal(L.valuesOfHex(bad, 2), null, String(bad));
  // a lane from a damaged text keeps the default velocity
  const seq = seqWith(0, { on: [1] });
  seq.vel[0] = "zz".repeat(64);
  assert.deepEqual(plain(L.laneFromSeq(seq, 0).vel), Array(64).fill(110));
});

test("edits: toggle, accent, velocity, fill; the input lane is never changed", () => {
  const base = L.emptyLane();
  const frozen = JSON.stringify(base);
  const on = L.toggleStep(base, 3);
  assert.equal(on.steps[3], 1);
  assert.equal(L.toggleStep(on, 3).steps[3], 0);
  const acc = L.accentStep(base, 7);
  assert.equal(acc.steps[7], 2, "an off step accented comes on accented");
  assert.equal(L.accentStep(acc, 7).steps[7], 1, "accenting an accented step leaves it on, plain");
  assert.equal(L.setVelocity(on, 3, 300).vel[3], 127);
  assert.equal(L.setVelocity(on, 3, 0).vel[3], 1);
  const f = L.toggleFill(base, 15, true);
  assert.equal(f.fill[15], 2);
  assert.equal(L.toggleFill(f, 15, false).fill[15], 0);
  assert.equal(L.setFillVelocity(f, 15, 5).fvel[15], 5);
  assert.equal(L.setLength(base, 0).length, 1);
  assert.equal(L.setLength(base, 100).length, 64);
  assert.equal(L.setRate(base, 9).rate, 5);
  assert.equal(JSON.stringify(base), frozen);
});

test("rotate moves the audible steps with their velocities and wraps inside the length", () => {
  let l = L.setLength(L.emptyLane(), 12);
  l = L.setVelocity(L.accentStep(L.toggleStep(l, 0), 11), 11, 33);
  l = L.toggleStep(l, 40); // past the length: stays
  const later = L.rotateLane(l, 1);
  assert.deepEqual([later.steps[0], later.steps[1], later.vel[0], later.steps[11], later.steps[40]], [2, 1, 33, 0, 1]);
  const earlier = L.rotateLane(l, -1);
  assert.deepEqual([earlier.steps[11], earlier.steps[10], earlier.vel[10]], [1, 2, 33]);
  assert.ok(L.sameLane(L.rotateLane(l, 12), l), "a whole turn is no change");
  assert.ok(L.sameLane(L.rotateLane(L.rotateLane(l, 5), -5), l));
});

test("copy and paste carry steps, velocities, length and rate, not the fill; clear empties the steps", () => {
  let src = L.setRate(L.setLength(L.setVelocity(L.toggleStep(L.emptyLane(), 2), 2, 90), 24), 4);
  src = L.toggleFill(src, 1, false);
  let dst = L.toggleFill(L.toggleStep(L.emptyLane(), 9), 5, true);
  const clip = L.copyLane(src);
  src.steps[2] = 0; // the clipboard is a copy
  const pasted = L.pasteLane(dst, clip);
  assert.deepEqual([pasted.steps[2], pasted.steps[9], pasted.vel[2], pasted.length, pasted.rate], [1, 0, 90, 24, 4]);
  assert.deepEqual([pasted.fill[5], pasted.fill[1]], [2, 0]);
  const cleared = L.clearLane(pasted);
  assert.ok(cleared.steps.every((s) => s === 0) && cleared.vel.every((x) => x === 110));
  assert.deepEqual([cleared.length, cleared.rate, cleared.fill[5]], [24, 4, 2]);
});

test("undo stack: undo and redo give back exact lanes; a keyed drag is one entry; a new edit drops redo", () => {
  const u = new L.UndoStack(3);
  const a = L.emptyLane(), b = L.toggleStep(a, 1), c = L.setVelocity(b, 1, 50), d = L.setVelocity(c, 1, 20);
  assert.equal(u.push([{ voice: 2, before: a, after: a }]), false, "a change to nothing is no entry");
  u.push([{ voice: 2, before: a, after: b }], "drag1");
  u.push([{ voice: 2, before: b, after: c }], "drag1");
  u.push([{ voice: 2, before: c, after: d }], "drag1");
  const back = u.undo();
  assert.equal(back.length, 1);
  assert.ok(L.sameLane(back[0].lane, a), "the whole drag undone at once");
  assert.equal(u.undo(), null);
  assert.ok(L.sameLane(u.redo()[0].lane, d));
  u.undo();
  u.push([{ voice: 4, before: a, after: c }]);
  assert.equal(u.canRedo(), false);
  // several lanes in one entry (the rhythm written to the lanes)
  u.push([{ voice: 0, before: a, after: b }, { voice: 1, before: a, after: c }]);
  assert.deepEqual(u.undo().map((x) => x.voice), [0, 1]);
  // the limit drops the oldest
  for (const v of [5, 6, 7, 8]) u.push([{ voice: v, before: a, after: b }]);
  const seen = [];
  for (let e; (e = u.undo());) seen.push(e[0].voice);
  assert.deepEqual(seen, [8, 7, 6]);
  // sealing ends a drag: the same key then opens a new entry
  u.push([{ voice: 1, before: a, after: b }], "k");
  u.seal();
  u.push([{ voice: 1, before: b, after: c }], "k");
  assert.ok(L.sameLane(u.undo()[0].lane, b));
});

test("value texts a musician reads", () => {
  const cases = [
    ["bd_tune", 64 / 127, null, "+0.1 st"],
    ["bd_tune", 0, null, "\u221212.0 st"],
    ["hh_tune", 1, null, "+12.0 st"],
    ["hh_tune", 0, null, "\u221212.0 st"],
    ["bd_decay", 0, null, "30 ms"],
    ["cy_decay", 1, null, "3.00 s"],
    ["sd_level", 0, null, "\u2212\u221e dB"],
    ["sd_level", 1, null, "+6.0 dB"],
    ["lb_pan", 0, null, "L100"],
    ["lb_pan", 1, null, "R100"],
    ["lb_pan", 64 / 127, null, "C"],
    ["lb_pan", 66 / 127, null, "R4"],
    ["rev_hpf", 0, null, "30 Hz"],
    ["rev_hpf", 1, null, "800 Hz"],
    ["dly_fdbk", 1, null, "85%"],
    ["volume", 1, null, "0.0 dB"],
    ["bd_dist_type", 1, ["Diode", "Clip", "SAT", "BFZ", "PDIST", "Fold", "Crush"], "Crush"],
    ["dly_time", 7 / 15, ["1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2T", "1/4.", "1/2", "1/2.", "1/64T", "1/64", "1/32T"], "1/8."],
  ];
  for (const [id, v, options, text] of cases) assert.equal(L.formatParam(id, v, options), text, `${id} at ${v}`);
  assert.equal(L.formatBpm(119.96), "120.0");
  assert.equal(L.laneLabel({ length: 12, rate: 4 }), "12 \u00b7 1/16T");
  assert.deepEqual([L.meterLevel(0), L.meterLevel(1), L.meterLevel(2), L.meterLevel(0.001)], [0, 1, 1, 0]);
  assert.ok(Math.abs(L.meterLevel(0.1) - 40 / 60) < 1e-9);
  assert.deepEqual([L.choiceOf(0.5, 5), L.normOfChoice(2, 5), L.rawOf(1), L.rawOf(-1)], [2, 0.5, 127, 0]);
});

test("rhythm and MIDI lanes from step digits keep the lane's fill", () => {
  const keep = L.toggleFill(L.emptyLane(), 3, false);
  const digits = "2010" + "0".repeat(60);
  const vels = "6e58" + "6e".repeat(62);
  const l = L.laneFromDigits(digits, vels, 12, 2, keep);
  assert.deepEqual([l.steps[0], l.steps[1], l.steps[2], l.vel[1], l.length, l.rate, l.fill[3]], [2, 0, 1, 88, 12, 2, 1]);
  const bad = L.laneFromDigits(undefined, "nonsense", 99, -3, null);
  assert.deepEqual([bad.steps.every((s) => s === 0), bad.vel[0], bad.length, bad.rate], [true, 110, 64, 0]);
});

test("undo after a load: the history goes when the engine's lanes are others, stays when they are the same", () => {
  const a = L.emptyLane(), b = L.toggleStep(a, 3);
  const shown = Array.from({ length: 14 }, () => L.emptyLane());
  shown[2] = b;
  const u = new L.UndoStack(10);
  u.push([{ voice: 2, before: a, after: b }]);
  // a resync that finds the page's own lanes (a kit load, a reconnect) keeps it
  assert.equal(u.keepIfSame(shown, shown.map(L.cloneLane)), true);
  assert.ok(L.sameLane(u.undo()[0].lane, a));
  u.redo();
  // a loaded pattern that differs in one velocity of one lane drops undo and redo alike
  const loaded = shown.map(L.cloneLane);
  loaded[9] = L.setVelocity(loaded[9], 40, 7);
  u.undo();
  assert.equal(u.keepIfSame(shown, loaded), false);
  assert.deepEqual([u.canUndo(), u.canRedo(), u.undo(), u.redo()], [false, false, null, null]);
  // the page's lanes before the first snapshot are none at all
  u.push([{ voice: 2, before: a, after: b }]);
  assert.equal(u.keepIfSame([], loaded), false);
  assert.equal(u.canUndo(), false);
});

test("undo entries carry what else the edit changed, handed back with the lanes", () => {
  const a = L.emptyLane(), b = L.toggleStep(a, 0);
  const u = new L.UndoStack(10);
  u.push([{ voice: 0, before: a, after: b }], null, { before: { bpm: 97 }, after: { bpm: 133 } });
  u.push([{ voice: 1, before: a, after: b }], "drag");
  const plain = u.undo();
  assert.equal(plain.state, null);
  const back = u.undo();
  assert.deepEqual([back[0].voice, plain.state, back.state.bpm], [0, null, 97]);
  assert.equal(u.redo().state.bpm, 133);
  // an entry with state is never merged into by a keyed drag, nor merges one
  u.push([{ voice: 0, before: b, after: a }], "k", { before: { rhyMode: 1 }, after: { rhyMode: 0 } });
  u.push([{ voice: 0, before: a, after: b }], "k");
  assert.equal(u.undo().state, null);
  assert.equal(u.undo().state.rhyMode, 1);
  // a change of state alone is an entry too
  assert.equal(u.push([{ voice: 3, before: a, after: a }], null, { before: { rhyMode: 1 }, after: { rhyMode: 0 } }), true);
});

test("a lane's timing changes with its length or rate, not with its steps", () => {
  const a = L.emptyLane();
  const cases = [
    [L.toggleStep(a, 5), false],
    [L.setVelocity(a, 2, 9), false],
    [L.toggleFill(a, 1, true), false],
    [L.setLength(a, 12), true],
    [L.setRate(a, 4), true],
    [L.pasteLane(a, L.copyLane(L.setLength(a, 64))), true],
  ];
  for (const [b, changed] of cases) assert.equal(L.timingChanged(a, b), changed);
});

test("parameter values compare within 32-bit float precision", () => {
  const cases = [
    [50 / 127, Math.fround(50 / 127), true],
    [0.1, Math.fround(0.1), true],
    [1, Math.fround(1), true],
    [50 / 127, 51 / 127, false],
    [0.5, 0.5 + 2e-6, false],
    [0, 1e-5, false],
  ];
  for (const [a, b, same] of cases) assert.equal(L.sameValue(a, b), same, `${a} ~ ${b}`);
});

test("a kit reported by the engine replaced the shown one unless only its edited mark came on", () => {
  const k = (src, name, edited) => ({ src, name, edited });
  const cases = [
    [null, k("factory", "Dry Room", false), true],
    [k("factory", "Dry Room", false), k("factory", "Dry Room", true), false],
    [k("factory", "Dry Room", false), k("factory", "Tape Disco", false), true],
    [k("user", "Mine", true), k("user", "Mine", false), true],
    [k("user", "Dry Room", false), k("factory", "Dry Room", false), true],
    [k("user", "Mine", false), k("user", "Mine", false), false],
    [k("user", "Mine", false), null, false],
  ];
  for (const [before, after, replaced] of cases)
    assert.equal(L.kitReplaced(before, after), replaced, `${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
});
