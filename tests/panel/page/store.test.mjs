// The page's mirror of the engine (store.js) with its ticks, loaded as the page loads it, in a
// sandbox whose frames are timers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../../", import.meta.url));

function loadStore() {
  const sandbox = { setTimeout, clearTimeout };
  sandbox.globalThis = sandbox;
  vm.createContext(sandbox);
  for (const file of ["logic.js", "store.js"])
    vm.runInContext(readFileSync(root + "panel/page/" + file, "utf8"), sandbox, { filename: file });
  const S = sandbox.Store;
  const params = ["bd_decay", "sd_tune", "rev_level", "volume"].map((id) => ({ id, name: id, value: 0.5, def: 0.5 }));
  assert.equal(S.applySnapshot({ params, seq: {}, kits: { cur: { src: "factory", name: "Factory Zelto", edited: false } } }), true);
  const heard = [];
  S.on("params", (ids) => heard.push(["params", [...ids]]));
  for (const p of params) S.on("param:" + p.id, (v) => heard.push([p.id, v]));
  S.on("kitTick", (kit) => heard.push(["kit", kit.name, kit.edited]));
  return { S, heard };
}

const tick = (extra) => ({ pos: [], playing: false, fill: 0, fpos: -1, host: false, bpm: 120, peak: 0, hits: 0, params: {}, ...extra });
const frame = () => sleep(40);

test("a tick echoing the page's own value in 32-bit precision changes nothing; a real change is heard once", async () => {
  const { S, heard } = loadStore();
  S.setParamLocal("bd_decay", 50 / 127);
  S.setParamLocal("sd_tune", 0.1);
  heard.length = 0;
  S.pushTick(tick({ params: { bd_decay: Math.fround(50 / 127), sd_tune: Math.fround(0.1) } }));
  await frame();
  assert.deepEqual(heard, [], "the echo is no change");
  assert.equal(S.value("bd_decay"), Math.fround(50 / 127), "the mirror holds the engine's own value");
  S.pushTick(tick({ params: { rev_level: Math.fround(0.25), bd_decay: Math.fround(50 / 127) } }));
  S.pushTick(tick({ params: { volume: Math.fround(0.75) } }));
  await frame();
  assert.deepEqual(heard, [["rev_level", Math.fround(0.25)], ["volume", Math.fround(0.75)], ["params", ["rev_level", "volume"]]]);
});

test("a parameter held by a drag hears no tick; released, it follows again", async () => {
  const { S, heard } = loadStore();
  S.hold("volume", true);
  S.pushTick(tick({ params: { volume: 0.1 } }));
  await frame();
  assert.deepEqual([heard, S.value("volume")], [[], 0.5]);
  S.hold("volume", false);
  S.pushTick(tick({ params: { volume: 0.2 } }));
  await frame();
  assert.deepEqual(heard, [["volume", 0.2], ["params", ["volume"]]]);
});

test("a kit in a tick is announced with the kit; a value that is no number is ignored", async () => {
  const { S, heard } = loadStore();
  S.pushTick(tick({ kit: { src: "factory", name: "Dry Room", edited: false }, params: { sd_tune: "x" } }));
  await frame();
  assert.deepEqual(heard, [["kit", "Dry Room", false]]);
  assert.equal(S.value("sd_tune"), 0.5);
});
