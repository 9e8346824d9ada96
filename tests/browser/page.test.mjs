// The panel page of a running Zelto in Debian's Chromium, driven as a musician drives it: each
// region's controls, and the engine state that must follow, read back through the page's own
// window.__JUCE__ (getState) or seen in the pushed ticks. Screenshots of every theme and of the
// smallest and largest zoom go to ZELTO_TEST_ARTEFACTS, checked for controls outside the page or on
// top of each other. File dialogs are answered through common.mjs (run_standalone.sh's zenity stand-in).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, stat } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { answerNextDialog, dialogAnswered, dialogsShown, launchChromium, readStartUrl, waitFor } from './common.mjs';

const artefacts = process.env.ZELTO_TEST_ARTEFACTS;
const limits = { timeout: 60_000 };
const THEMES = ['walnut', 'phosphor', 'caps', 'departures'];

let browser;
let page;
const problems = [];

// In the page: every tick and every native call the page makes (with the ids of those answered), and
// a way to call the engine directly with result ids far from the page's own.
function installProbe() {
  const juce = window.__JUCE__;
  const probe = { ticks: [], calls: [], callIds: [], answered: new Set(), waiting: new Map(), nextId: 700_000_000 };
  juce.backend.addEventListener('tick', (t) => probe.ticks.push(t));
  juce.backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
    probe.answered.add(promiseId);
    const resolve = probe.waiting.get(promiseId);
    probe.waiting.delete(promiseId);
    if (resolve) resolve(result);
  });
  const emit = juce.backend.emitEvent.bind(juce.backend);
  juce.backend.emitEvent = (id, payload) => {
    if (id === '__juce__invoke' && payload.resultId < 700_000_000) {
      probe.calls.push([payload.name, ...payload.params]);
      probe.callIds.push(payload.resultId);
    }
    return emit(id, payload);
  };
  probe.call = (name, params) => new Promise((resolve) => {
    const resultId = probe.nextId++;
    probe.waiting.set(resultId, resolve);
    emit('__juce__invoke', { name, params, resultId });
  });
  window.__probe = probe;
}

const call = (name, ...params) => page.evaluate(([n, p]) => window.__probe.call(n, p), [name, params]);
const state = () => call('getState');
const tickCount = () => page.evaluate(() => window.__probe.ticks.length);
const ticksFrom = (from) => page.evaluate((i) => window.__probe.ticks.slice(i), from);
const callsFrom = (from) => page.evaluate((i) => window.__probe.calls.slice(i), from);
const callCount = () => page.evaluate(() => window.__probe.calls.length);

// Waits until the page has made a call of `name` since call number `from`, and every such call has
// had its answer.
const answered = (from, name, ms = 5000) => waitFor(`the answer to the page's ${name}`, () => page.evaluate(([i, n]) => {
  const p = window.__probe;
  const ids = p.callIds.slice(i).filter((id, k) => p.calls[i + k][0] === n);
  return ids.length > 0 && ids.every((id) => p.answered.has(id));
}, [from, name]), ms);

// Waits until the page has the answers to all its calls and has made no new one for `quietMs`
// (a resync follows the tick that asks for it by 150 ms).
async function pageQuiet(quietMs = 400) {
  let seen = -1, since = 0;
  await waitFor('the page done with its calls', async () => {
    const [n, open] = await page.evaluate(() => [window.__probe.calls.length,
      window.__probe.callIds.filter((id) => !window.__probe.answered.has(id)).length]);
    if (n !== seen) [seen, since] = [n, Date.now()];
    return open === 0 && Date.now() - since >= quietMs;
  }, 5000, async () => `${await callCount()} calls`);
}

// Two animation frames: the page has drawn whatever a change before asked for.
const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function waitTick(from, pred, ms, what) {
  return waitFor(what, async () => (await ticksFrom(from)).find(pred), ms);
}

async function openPage(viewport) {
  page = await browser.newPage({ viewport });
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()} (${m.location().url})`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.addInitScript(() => {
    // the first paint must already be the panel's near-black
    document.addEventListener('DOMContentLoaded', () => {
      window.__firstBackground = getComputedStyle(document.documentElement).backgroundColor;
    });
    // What no standalone sends (a host's tempo, a clipping peak): a test sets window.__tickPatch and
    // the page hears every tick with it laid over.
    let juce;
    Object.defineProperty(window, '__JUCE__', {
      configurable: true,
      get: () => juce,
      set: (v) => {
        juce = v;
        const add = v.backend.addEventListener.bind(v.backend);
        v.backend.addEventListener = (id, fn) => add(id, id === 'tick' ? (t) => fn(window.__tickPatch ? { ...t, ...window.__tickPatch } : t) : fn);
      },
    });
  });
  const response = await page.goto(await readStartUrl(), { waitUntil: 'load' });
  assert.equal(response.status(), 200);
  await page.evaluate(installProbe);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 10_000 });
}

// Interactive elements outside the page, or overlapping one another (a control inside another,
// such as a step inside its row, is not an overlap). Returns descriptions of the faults.
function layoutFaults() {
  const sel = 'button, select, input, [role="slider"], [role="gridcell"], [role="switch"], [role="button"], [role="meter"]';
  const vw = window.innerWidth, vh = window.innerHeight;
  const items = [...document.querySelectorAll(sel)].filter((e) => {
    const s = getComputedStyle(e);
    return s.visibility !== 'hidden' && s.display !== 'none' && e.getClientRects().length > 0;
  }).map((e) => ({ e, r: e.getBoundingClientRect() }));
  const name = (e) => `${e.tagName.toLowerCase()}.${e.className?.baseVal ?? e.className}[${e.getAttribute('aria-label') ?? e.textContent.trim().slice(0, 20)}]`;
  const faults = [];
  for (const { e, r } of items) {
    if (r.width < 1 || r.height < 1) continue;
    if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) faults.push(`outside: ${name(e)} ${JSON.stringify(r)}`);
  }
  for (let i = 0; i < items.length; ++i) {
    for (let j = i + 1; j < items.length; ++j) {
      const a = items[i], b = items[j];
      if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 0.5 && h > 0.5) faults.push(`overlap: ${name(a.e)} and ${name(b.e)}`);
    }
  }
  return faults;
}

before(async () => {
  browser = await launchChromium();
  await openPage({ width: 1152, height: 720 });
});

after(async () => {
  await browser?.close();
});

test('the page loads near-black, themed walnut, with every voice and lane', limits, async () => {
  assert.equal(await page.evaluate(() => window.__firstBackground), 'rgb(11, 11, 12)');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'walnut');
  assert.equal(await page.locator('.voice').count(), 14);
  assert.equal(await page.locator('.grid .lane').count(), 14);
  const box = await page.locator('#app').boundingBox();
  assert.deepEqual([box.width, box.height], [1152, 720]);
});


// Lane v of a snapshot as [steps text "0/1/2" × 64, velocity hex, length, rate, fill, fill accents, fill vel].
function laneOf(seq, v) {
  let steps = '';
  for (let i = 0; i < 64; ++i) {
    const word = i < 32 ? [seq.lo[v], seq.alo[v]] : [seq.hi[v], seq.ahi[v]];
    const on = (word[0] >>> (i & 31)) & 1, acc = (word[1] >>> (i & 31)) & 1;
    steps += on ? (acc ? '2' : '1') : '0';
  }
  return [steps, seq.vel[v], seq.length[v], seq.rate[v], seq.fill[v], seq.facc[v], seq.fvel[v]];
}

const cell = (v, i) => page.locator(`.grid .lane[data-v="${v}"] .step[data-i="${i}"]`);
const param = (s, id) => s.params.find((p) => p.id === id);

async function clearPattern() {
  const z = '6e'.repeat(64);
  for (let v = 0; v < 14; ++v) await call('seqLane', v, 0, 0, 16, 3, 0, 0, z, 0, 0, '6e'.repeat(16));
  await page.evaluate(() => window.ZeltoPage.resync());
  await waitFor('an empty grid', () => page.evaluate(() => [...document.querySelectorAll('.grid .step')].every((c) => c.dataset.s === '0')));
}

test('a step clicked while playing becomes hits of that voice', limits, async () => {
  await clearPattern();
  await page.click('.btn.play');
  await waitFor('playing', async () => (await state()).seq.playing);
  const from = await tickCount();
  await cell(6, 0).click();
  await cell(6, 8).click();
  await waitTick(from, (t) => (t.hits & (1 << 6)) !== 0, 3000, 'a claves hit');
  const s = await state();
  assert.equal(s.seq.lo[6], (1 << 0) | (1 << 8));
  assert.equal(await cell(6, 8).getAttribute('data-s'), '1');
  await page.keyboard.press('Space');
  await waitFor('stopped', async () => !(await state()).seq.playing);
  // the button follows the engine's next tick
  await waitFor('the play button released', async () => (await page.locator('.btn.play').getAttribute('aria-pressed')) === 'false');
});

test('a knob drag moves its parameter inside exactly one gesture, and redraws the waveform', limits, async () => {
  await page.click('.voice[data-v="0"] .pad');
  const knob = page.locator('.voice-panel .knob[data-param="bd_decay"]');
  const before = param(await state(), 'bd_decay').value;
  const box = await knob.boundingBox();
  const from = await callCount();
  await page.mouse.move(box.x + box.width / 2, box.y + 20);
  await page.mouse.down();
  for (let dy = 5; dy <= 40; dy += 5) await page.mouse.move(box.x + box.width / 2, box.y + 20 - dy);
  assert.match(await knob.locator('.knob-readout').textContent(), /ms|s$/, 'the value shows while dragging');
  await page.mouse.up();
  await waitFor('the gesture ended', async () => (await callsFrom(from)).filter((c) => c[0] === 'gesture').length >= 2);
  const calls = (await callsFrom(from)).filter((c) => c[1] === 'bd_decay');
  const gestures = calls.filter((c) => c[0] === 'gesture').map((c) => c[2]);
  assert.deepEqual(gestures, [true, false]);
  const sets = calls.filter((c) => c[0] === 'setParam');
  assert.ok(sets.length >= 2, `setParam calls: ${sets.length}`);
  const after = param(await state(), 'bd_decay').value;
  assert.ok(after > before + 0.1, `bd_decay ${before} -> ${after}`);
  assert.ok(Math.abs(after - Number(await knob.getAttribute('aria-valuenow')) / 127) < 1e-6);
  assert.ok((await callsFrom(from)).some((c) => c[0] === 'voiceWave' && c[1].startsWith('0|')), 'the waveform was asked again');
  // double-click: back to the default
  await knob.dblclick();
  await waitFor('bd_decay at its default', async () => {
    const p = param(await state(), 'bd_decay');
    return Math.abs(p.value - p.def) < 1e-6;
  });
});

test('the top bar, voice row and master reach the engine', limits, async (t) => {
  const cases = [
    ['mute of the snare', () => page.click('.voice[data-v="1"] .mute'), (s) => s.seq.mutes === 2],
    ['mute off again', () => page.click('.voice[data-v="1"] .mute'), (s) => s.seq.mutes === 0],
    ['solo of the hi-hat', () => page.click('.voice[data-v="3"] .solo'), (s) => s.seq.solos === 8],
    ['solo off again', () => page.click('.voice[data-v="3"] .solo'), (s) => s.seq.solos === 0],
    ['tempo typed', async () => {
      await page.dblclick('.tempo');
      await page.fill('.tempo-input', '133.5');
      await page.keyboard.press('Enter');
    }, (s) => s.seq.bpm === 133.5],
    ['tempo dragged up', async () => {
      const b = await page.locator('.tempo').boundingBox();
      await page.mouse.move(b.x + 40, b.y + 15);
      await page.mouse.down();
      await page.mouse.move(b.x + 40, b.y - 15, { steps: 5 });
      await page.mouse.up();
    }, (s) => s.seq.bpm === 144], // a coarse drag lands on whole BPM
    ['swing by keys', async () => {
      await page.focus('.knob[aria-label="Swing"]');
      for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowUp');
    }, (s) => Math.abs(s.seq.swing - 0.55) < 1e-9],
    ['accent by keys', async () => {
      await page.focus('.knob[aria-label="Accent amount"]');
      await page.keyboard.press('End');
    }, (s) => s.seq.accent === 1],
    ['sequencer off', () => page.click('.seq-switch'), (s) => s.seq.enabled === false],
    ['sequencer on', () => page.click('.seq-switch'), (s) => s.seq.enabled === true],
    ['fill every 4 bars', () => page.selectOption('select.every', '2'), (s) => s.seq.every === 4],
    ['fill every off', () => page.selectOption('select.every', '0'), (s) => s.seq.every === 0],
    ['delay time', () => page.selectOption('select[data-param="dly_time"]', '2'),
      (s) => Math.abs(param(s, 'dly_time').value - 2 / 15) < 1e-6],
    ['ping-pong', () => page.click('.switch[data-param="dly_pp"]'), (s) => param(s, 'dly_pp').value === 1],
    ['master distortion', () => page.selectOption('select[data-param="master_dist"]', '3'),
      (s) => Math.abs(param(s, 'master_dist').value - 3 / 7) < 1e-6],
    ['volume by keys', async () => {
      await page.focus('.knob[data-param="volume"]');
      await page.keyboard.press('Home');
    }, (s) => param(s, 'volume').value === 0],
    ['volume back to default by Delete', async () => {
      await page.focus('.knob[data-param="volume"]');
      await page.keyboard.press('Delete');
    }, (s) => Math.abs(param(s, 'volume').value - param(s, 'volume').def) < 1e-6],
    ['snare distortion type of the selected voice', async () => {
      await page.click('.voice[data-v="1"] .pad');
      await page.selectOption('.voice-panel select[data-param="sd_dist_type"]', '5');
    }, (s) => Math.abs(param(s, 'sd_dist_type').value - 5 / 6) < 1e-6],
    ['note map GM from the options', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("GM")');
    }, (s) => s.gm === true],
    ['note map Rack 36', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("Rack 36")');
    }, (s) => s.gm === false],
    ['theme caps from the options, stored', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("Caps")');
    }, async (s) => s.ui.iface === 'caps' && (await page.evaluate(() => document.documentElement.dataset.theme)) === 'caps'],
    ['theme walnut again', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("Walnut")');
    }, (s) => s.ui.iface === 'walnut'],
    ['start with last session off', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("Start with last session")');
    }, (s) => s.ui.startLast === false],
    ['check for updates off', async () => {
      await page.click('button[aria-label="Options"]');
      await page.click('.options-menu .item:text-is("Check for updates")');
    }, (s) => s.ui.updateCheck === false],
  ];
  for (const [what, act, holds] of cases) {
    await t.test(what, async () => {
      await act();
      await waitFor(what, async () => holds(await state()));
    });
  }
});

test('pads audition and number keys play voices; Escape closes a menu', limits, async () => {
  let from = await tickCount();
  await page.click('.voice[data-v="9"] .pad');
  await waitTick(from, (t) => (t.hits & (1 << 9)) !== 0, 2000, 'a low conga hit');
  assert.match(await page.locator('.voice-name').textContent(), /Conga/);
  from = await tickCount();
  await page.locator('body').click({ position: { x: 1, y: 715 } });
  await page.keyboard.press('3');
  await waitTick(from, (t) => (t.hits & (1 << 2)) !== 0, 2000, 'a rim shot hit from key 3');
  await page.click('button[aria-label^="File"]');
  assert.equal(await page.locator('.popup').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.popup').count(), 0);
});

test('kits: save as, load another, load back, delete with confirmation', limits, async () => {
  const more = page.locator('button[aria-label^="Kit commands"]');
  await more.click();
  await page.click('.popup .item:text-is("Save as…")');
  await page.fill('.dialog input', 'Page Test Kit');
  await page.keyboard.press('Enter');
  await waitFor('kit saved', async () => {
    const k = (await state()).kits;
    return k.user.includes('Page Test Kit') && k.cur.name === 'Page Test Kit' && k.cur.src === 'user';
  });
  await waitFor('status says so', async () => /Saved Page Test Kit/.test(await page.locator('.status').textContent()));
  await page.selectOption('select.kit-select', { label: 'Dry Room' });
  await waitFor('factory kit loaded', async () => (await state()).kits.cur.name === 'Dry Room');
  await page.selectOption('select.kit-select', { label: 'Page Test Kit' });
  await waitFor('user kit loaded', async () => (await state()).kits.cur.name === 'Page Test Kit');
  await page.click('button[aria-label="Next kit"]');
  await waitFor('next kit', async () => (await state()).kits.cur.name !== 'Page Test Kit');
  await page.click('button[aria-label="Previous kit"]');
  await waitFor('previous kit', async () => (await state()).kits.cur.name === 'Page Test Kit');
  await more.click();
  await page.click('.popup .item:text-is("Delete…")');
  await page.click('.dialog .btn:text-is("Cancel")');
  assert.ok((await state()).kits.user.includes('Page Test Kit'), 'cancel keeps the kit');
  await more.click();
  await page.click('.popup .item:text-is("Delete…")');
  await page.click('.dialog .btn:text-is("Delete")');
  await waitFor('kit deleted', async () => !(await state()).kits.user.includes('Page Test Kit'));
  assert.equal(await page.locator('select.kit-select option', { hasText: 'Page Test Kit' }).count(), 0);
});

const dialogDir = process.env.ZELTO_DIALOG_DIR;
const statusText = () => page.locator('.status').textContent();
const fileSize = async (file) => (await stat(file).catch(() => null))?.size ?? 0;

// Picks an item of a menu, answering the file dialog it opens with `file` (null: cancelled).
async function menuWithDialog(menuButton, item, file) {
  const shown = (await dialogsShown()).length;
  if (file) await answerNextDialog(file);
  await page.click(menuButton);
  await page.click(`.popup .item:text-is("${item}")`);
  await waitFor(`the dialog of ${item}`, async () => (await dialogsShown()).length > shown && dialogAnswered(), 5000);
  return (await dialogsShown()).at(-1);
}

test('kits: export to a file, delete, import it back', limits, async () => {
  const more = 'button[aria-label^="Kit commands"]';
  await call('setParam', 'sd_tune', 0.9);
  await page.click(more);
  await page.click('.popup .item:text-is("Save as…")');
  await page.fill('.dialog input', 'Port Kit');
  await page.keyboard.press('Enter');
  await waitFor('kit saved', async () => (await state()).kits.cur.name === 'Port Kit');
  const tune = param(await state(), 'sd_tune').value;

  const exported = path.join(dialogDir, 'port-kit.kit');
  const dialog = await menuWithDialog(more, 'Export…', path.join(dialogDir, 'port-kit'));
  assert.ok(dialog.args.includes('--save') && dialog.args.includes('--filename=Port Kit.kit'), dialog.args.join(' '));
  await waitFor('exported', async () => /Exported Port Kit/.test(await statusText()) && (await fileSize(exported)) > 0);

  await page.click(more);
  await page.click('.popup .item:text-is("Delete…")');
  await page.click('.dialog .btn:text-is("Delete")');
  await waitFor('kit deleted', async () => !(await state()).kits.user.includes('Port Kit'));
  await call('setParam', 'sd_tune', 0.1);

  await menuWithDialog(more, 'Import…', exported);
  await waitFor('imported', async () => {
    const s = await state();
    return s.kits.user.includes('Port Kit') && s.kits.cur.name === 'Port Kit';
  });
  assert.equal(param(await state(), 'sd_tune').value, tune);
  await waitFor('status says so', async () => /Imported Port Kit/.test(await statusText()));
  assert.equal(await page.locator('select.kit-select').evaluate((e) => e.selectedOptions[0].textContent), 'Port Kit');

  await page.click(more);
  await page.click('.popup .item:text-is("Delete…")');
  await page.click('.dialog .btn:text-is("Delete")');
  await waitFor('kit deleted', async () => !(await state()).kits.user.includes('Port Kit'));
});

// What a preset carries, as the snapshot shows it.
const presetPart = (s) => ({ params: s.params.map((p) => [p.id, p.value]), lanes: [...Array(14).keys()].map((v) => laneOf(s.seq, v)), bpm: s.seq.bpm });

test('the file menu: preset, sound and MIDI files written and read back, a cancelled dialog changes nothing', limits, async () => {
  const file = 'button[aria-label^="File"]';
  await clearPattern();
  await call('seqBpm', 133);
  await call('seqLane', 0, 0x5555, 0, 16, 3);
  await call('seqLane', 3, 0x925, 0, 12, 3, 0x001, 0); // 12 steps against 16, the first accented
  await call('setParam', 'bd_decay', 0.7);
  await page.evaluate(() => window.ZeltoPage.resync());
  const saved = presetPart(await state());

  // preset
  const preset = path.join(dialogDir, 'groove.zeltopreset');
  await menuWithDialog(file, 'Save preset…', path.join(dialogDir, 'groove'));
  await waitFor('preset saved', async () => /Saved/.test(await statusText()) && (await fileSize(preset)) > 0);
  await call('seqBpm', 90);
  await call('setParam', 'bd_decay', 0.2);
  await clearPattern();
  await menuWithDialog(file, 'Load preset…', preset);
  await waitFor('preset loaded', async () => (await state()).seq.bpm === 133);
  assert.deepEqual(presetPart(await state()), saved);
  await waitFor('the page shows it', async () => (await page.locator('.tempo-value').textContent()) === '133.0' &&
    (await cell(0, 0).getAttribute('data-s')) === '1' && (await cell(0, 1).getAttribute('data-s')) === '0');

  // sound of the selected voice
  await page.click('.voice[data-v="1"] .pad');
  await waitFor('snare selected', async () => /Snare/.test(await page.locator('.voice-name').textContent()));
  const snareIds = (await state()).params.filter((p) => p.id.startsWith('sd_')).map((p) => p.id);
  const snare = (s) => snareIds.map((id) => param(s, id).value);
  const soundBefore = snare(await state());
  const sound = path.join(dialogDir, 'snare.zeltosound');
  const soundDialog = await menuWithDialog(file, 'Save sound…', path.join(dialogDir, 'snare'));
  assert.ok(soundDialog.args.some((a) => a.startsWith('--filename=')), soundDialog.args.join(' '));
  await waitFor('sound saved', async () => (await fileSize(sound)) > 0);
  await call('setParam', 'sd_tune', 0.05);
  await call('setParam', 'sd_decay', 0.95);
  await page.click('.voice[data-v="0"] .pad');
  await menuWithDialog(file, 'Load sound…', sound);
  await waitFor('sound loaded', async () => JSON.stringify(snare(await state())) === JSON.stringify(soundBefore));
  await waitFor('its voice selected', async () => /Snare/.test(await page.locator('.voice-name').textContent()));

  // MIDI: the pattern out and back in, as one undoable edit
  const midi = path.join(dialogDir, 'groove.mid');
  await menuWithDialog(file, 'Export MIDI…', path.join(dialogDir, 'groove'));
  await waitFor('MIDI written', async () => (await fileSize(midi)) > 0);
  assert.equal((await readFile(midi)).subarray(0, 4).toString('latin1'), 'MThd');
  await call('seqBpm', 97);
  await clearPattern();
  await menuWithDialog(file, 'Import MIDI…', midi);
  // the file holds the pattern as played over its longest lane: the 12-step lane comes back unrolled
  await waitFor('MIDI imported', async () => (await state()).seq.lo[0] !== 0);
  const imported = presetPart(await state());
  const unrolled = ([steps, , length]) => Array.from({ length: 64 }, (_, i) => (i < 16 ? steps[i % length] : '0')).join('');
  assert.deepEqual(imported.lanes.map((lane) => lane[2]), Array(14).fill(16));
  assert.equal(imported.lanes[0][0], unrolled(saved.lanes[0]));
  assert.equal(imported.lanes[3][0], unrolled(saved.lanes[3]));
  assert.ok(imported.lanes.every((lane, v) => v === 0 || v === 3 || /^0+$/.test(lane[0])), 'nothing else placed');
  assert.equal((await state()).seq.bpm, 133);
  await page.keyboard.press('Control+z');
  await waitFor('one undo takes the import back, its tempo too', async () => {
    const s = await state();
    return s.seq.lo[0] === 0 && s.seq.bpm === 97;
  });
  await waitFor('and shows it', async () => (await page.locator('.tempo-value').textContent()) === '97.0');

  // a cancelled dialog: no change, no message
  const before = presetPart(await state());
  const asked = await callCount();
  await menuWithDialog(file, 'Load preset…', null);
  await answered(asked, 'exchange');
  assert.deepEqual(presetPart(await state()), before);
  assert.equal((await statusText()).trim(), '');
});

test('the file menu renders the pattern as a WAV loop of the chosen length', limits, async () => {
  await clearPattern();
  await call('seqBpm', 120);
  await call('seqLane', 0, 0x1111, 0, 16, 3);
  await page.evaluate(() => window.ZeltoPage.resync());
  const loop = path.join(dialogDir, 'loop.wav');
  await answerNextDialog(path.join(dialogDir, 'loop'));
  await page.click('button[aria-label^="File"]');
  await page.selectOption('.popup select[aria-label="Bars in the loop"]', '2');
  await page.click('.popup .item:text-is("Render WAV…")');
  await waitFor('the loop written', async () => (await fileSize(loop)) > 44 && /Saved/.test(await statusText()), 20_000);
  // two bars of 4/4 at 120 BPM: four seconds, with the bass drum in it
  const { stdout, stderr } = await promisify(execFile)('sox', [loop, '-n', 'stat']);
  const figure = (name) => Number(new RegExp(`${name}:\\s+(\\S+)`).exec(stdout + stderr)[1]);
  assert.ok(Math.abs(figure('Length \\(seconds\\)') - 4) < 0.01, stdout + stderr);
  assert.ok(figure('Maximum amplitude') > 0.1, stdout + stderr);
});

test('"to lanes" writes the preset rhythm into the lanes, and one undo takes it back', limits, async () => {
  await clearPattern();
  const before = await state();
  await page.selectOption('.rhythm select[data-param="rhy_style"]', '11');
  await page.selectOption('.rhythm select[data-param="rhy_style2"]', '0');
  const ab = await page.locator('.switch[data-param="rhy_ab"]');
  if ((await ab.getAttribute('aria-checked')) === 'true') await ab.click();
  // the preset rhythm playing: "to lanes" turns it off, its undo on again
  const rhyPlay = page.locator('.switch[data-param="rhy_mode"]');
  if ((await rhyPlay.getAttribute('aria-checked')) !== 'true') await rhyPlay.click();
  await waitFor('the preset rhythm on', async () => param(await state(), 'rhy_mode').value === 1);
  await page.click('.to-lanes');
  const want = await call('rhythmLanes', 11, 0, 0);
  await waitFor('lanes written', async () => {
    const s = await state();
    return want.lanes.every((digits, v) => laneOf(s.seq, v)[0] === digits && s.seq.length[v] === want.length[v] &&
      s.seq.rate[v] === want.rate[v] && s.seq.vel[v] === want.vels[v]);
  });
  assert.equal((await state()).seq.lo[3], 0x5555, 'hi-hat on every other sixteenth');
  assert.equal(param(await state(), 'rhy_mode').value, 0, 'the preset rhythm off');
  await page.keyboard.press('Control+z');
  await waitFor('undone', async () => {
    const s = await state();
    return [...Array(14).keys()].every((v) => JSON.stringify(laneOf(s.seq, v)) === JSON.stringify(laneOf(before.seq, v))) &&
      param(s, 'rhy_mode').value === 1;
  });
  await waitFor('the switch shows it', async () => (await rhyPlay.getAttribute('aria-checked')) === 'true');
  await page.keyboard.press('Control+Shift+z');
  await waitFor('redone', async () => {
    const s = await state();
    return s.seq.lo[3] === 0x5555 && param(s, 'rhy_mode').value === 0;
  });
});

test('"to lanes" marks the voices it had to move, until their lane is edited', limits, async () => {
  // shuffle layered with samba, variation B: the bass drum does not fit one grid
  await page.selectOption('.rhythm select[data-param="rhy_style"]', '1');
  await page.selectOption('.rhythm select[data-param="rhy_style2"]', '9');
  const ab = page.locator('.switch[data-param="rhy_ab"]');
  if ((await ab.getAttribute('aria-checked')) !== 'true') await ab.click();
  const want = await call('rhythmLanes', 1, 9, 1);
  assert.equal(want.inexact, 1);
  await page.click('.to-lanes');
  await waitFor('marked', async () => (await page.locator('.grid .lane.inexact').count()) > 0);
  const marks = await page.evaluate(() => [...document.querySelectorAll('.grid .lane')].map((l) => l.classList.contains('inexact')));
  assert.deepEqual(marks, [true, ...Array(13).fill(false)]);
  assert.match(await page.locator('.status').textContent(), /nearest step: BD/);
  const endLabel = (v) => page.locator(`.lane[data-v="${v}"] .lane-end`).getAttribute('aria-label');
  assert.match(await endLabel(0), /moved to the nearest step/);
  assert.doesNotMatch(await endLabel(1), /nearest step/);
  await cell(0, 1).click();
  assert.equal(await page.locator('.grid .lane[data-v="0"]').evaluate((l) => l.classList.contains('inexact')), false);
  assert.doesNotMatch(await endLabel(0), /nearest step/);
  await ab.click();
  await page.selectOption('.rhythm select[data-param="rhy_style2"]', '0');
});

test('fill: the button lights when armed and the fill bar plays', limits, async () => {
  await page.click('.btn.play');
  await waitFor('playing', async () => (await state()).seq.playing);
  const from = await tickCount();
  await page.click('.btn.fill');
  await waitTick(from, (t) => t.fill >= 1, 3000, 'fill armed or playing');
  await waitFor('the button shows it', async () => page.evaluate(() => {
    const b = document.querySelector('.btn.fill');
    return b.classList.contains('armed') || b.classList.contains('flash');
  }));
  await waitTick(from, (t) => t.fill === 2, 6000, 'the fill bar');
  await waitFor('the button flashes while the fill bar plays', async () => page.evaluate(() => {
    const b = document.querySelector('.btn.fill');
    return b.classList.contains('flash') && !b.classList.contains('armed') &&
      b.getAnimations().some((a) => a.animationName === 'flash' && a.playState === 'running');
  }));
  await page.click('.btn.play');
  await waitFor('stopped', async () => !(await state()).seq.playing);
});

test('undo and redo restore a lane exactly through a series of edits', limits, async () => {
  await clearPattern();
  const v = 4;
  const start = laneOf((await state()).seq, v);
  await cell(v, 1).click();
  await cell(v, 5).click({ modifiers: ['Shift'] });
  await cell(v, 9).click();
  const b = await cell(v, 9).boundingBox();
  await cell(v, 9).hover();
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, -100);
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2 + 20, { steps: 4 });
  await page.mouse.up();
  await page.click(`.lane[data-v="${v}"] .lane-end`);
  await page.click('.lane-menu button[aria-label="Longer"]');
  await page.click('.lane-menu button[aria-label="Rotate one step later"]');
  await page.click('.lane-menu button[aria-label="Rate 1/16T"]');
  await page.keyboard.press('Escape');
  await waitFor('the lane edited', async () => laneOf((await state()).seq, v)[2] === 17);
  const edited = laneOf((await state()).seq, v);
  assert.notDeepEqual(edited, start);
  assert.equal(edited[2], 17);
  assert.equal(edited[3], 4);
  assert.equal(await page.locator(`.lane[data-v="${v}"] .lane-end`).textContent(), '17 · 1/16T');
  for (let i = 0; i < 20 && !(await page.locator('button[aria-label^="Undo"]').isDisabled()); ++i) await page.keyboard.press('Control+z');
  await waitFor('back at the start', async () => JSON.stringify(laneOf((await state()).seq, v)) === JSON.stringify(start));
  for (let i = 0; i < 20 && !(await page.locator('button[aria-label^="Redo"]').isDisabled()); ++i) await page.keyboard.press('Control+Shift+z');
  await waitFor('at the edited lane again', async () => JSON.stringify(laneOf((await state()).seq, v)) === JSON.stringify(edited));
});

// What the grid shows, read from the cells: per lane the step digits and velocities of the shown
// page, and the row end's text.
function shownGrid() {
  return [...document.querySelectorAll('.grid .lane')].map((line) => ({
    cells: [...line.querySelectorAll('.step')].map((c) => [Number(c.dataset.i), Number(c.dataset.s), Number(c.dataset.vel),
      c.classList.contains('out')]),
    end: line.querySelector('.lane-end').textContent,
  }));
}

test('after random edits the display equals getState', limits, async () => {
  await page.selectOption('select.view-select', '64:0');
  let seed = 12345;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  for (let k = 0; k < 40; ++k) {
    const v = rnd(14), i = rnd(64), kind = rnd(5);
    if (kind === 0) await cell(v, i).click({ modifiers: ['Shift'] });
    else if (kind === 1 && (await cell(v, i).getAttribute('data-s')) !== '0') {
      await cell(v, i).hover();
      await page.mouse.wheel(0, rnd(2) ? 100 : -100);
    } else if (kind === 2 && k % 4 === 0) {
      await page.click(`.lane[data-v="${v}"] .lane-end`);
      await page.click(rnd(2) ? '.lane-menu button[aria-label="Shorter"]' : '.lane-menu button[aria-label="Rotate one step earlier"]');
      await page.keyboard.press('Escape');
    } else await cell(v, i).click();
  }
  // every edit in the engine; the checks below name any difference
  await waitFor('the edits written', async () => JSON.stringify(await page.evaluate(shownGrid)) === JSON.stringify(gridOf(await state())))
    .catch(() => {});
  const s = await state();
  const shown = await page.evaluate(shownGrid);
  const rates = ['1/4', '1/8', '1/8T', '1/16', '1/16T', '1/32'];
  for (let v = 0; v < 14; ++v) {
    const [steps, vel, length, rate] = laneOf(s.seq, v);
    assert.equal(shown[v].end, `${length} · ${rates[rate]}`, `lane ${v} end`);
    assert.equal(shown[v].cells.length, 64);
    for (const [i, st, sv, out] of shown[v].cells) {
      assert.equal(st, Number(steps[i]), `lane ${v} step ${i}`);
      assert.equal(sv, parseInt(vel.substr(2 * i, 2), 16), `lane ${v} velocity ${i}`);
      assert.equal(out, i >= length, `lane ${v} step ${i} past the end`);
    }
  }
  await page.selectOption('select.view-select', '16:0');
});

test('the keyboard reaches the grid: arrows move, Enter toggles, A accents, + raises the velocity', limits, async () => {
  await clearPattern();
  await cell(0, 0).focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => [document.activeElement.dataset.v, document.activeElement.dataset.i].join()), '1,2');
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('a');
  await page.keyboard.press('+');
  await waitFor('snare steps 3 and 4', async () => {
    const s = await state();
    return s.seq.lo[1] === 0b1100 && s.seq.alo[1] === 0b1000 && s.seq.vel[1].substr(6, 2) === (118).toString(16);
  });
  // off the right edge of the page: the next page comes into view
  await cell(1, 15).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.i), '16');
  assert.equal(await page.locator('select.view-select').inputValue(), '16:1');
  await page.selectOption('select.view-select', '16:0');
});

test('the fill lane edits the selected voice\'s fill, accents and velocities', limits, async () => {
  await clearPattern();
  await page.click('.voice[data-v="7"] .pad');
  const fill = (i) => page.locator(`.fill-lane .step[data-i="${i}"]`);
  await fill(0).click();
  await fill(6).click({ modifiers: ['Shift'] });
  await fill(15).click();
  await fill(15).hover();
  await page.mouse.wheel(0, 100);
  await waitFor('the bongo fill', async () => {
    const s = await state();
    return s.seq.fill[7] === ((1 << 0) | (1 << 6) | (1 << 15)) && s.seq.facc[7] === 1 << 6 &&
      s.seq.fvel[7].substr(30, 2) === (106).toString(16) && s.seq.lo[7] === 0;
  });
  await page.focus('.fill-lane .step[tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await waitFor('step 2 of the fill by keys', async () => ((await state()).seq.fill[7] & 2) !== 0);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await waitFor('the wheel undone', async () => (await state()).seq.fvel[7].substr(30, 2) === '6e');
});

test('the selected voice and the steps shown are kept in the engine\'s view state', limits, async () => {
  await page.click('.voice[data-v="11"] .pad');
  await page.selectOption('select.view-select', '32:1');
  await waitFor('view stored', async () => {
    const view = JSON.parse((await state()).view || '{}');
    return view.voice === 11 && view.cols === 32 && view.page === 1;
  });
  await page.selectOption('select.view-select', '16:0');
});

test('in a plug-in the page asks for keys only while a text field has focus', limits, async () => {
  await page.evaluate(() => { window.Store.standalone = false; });
  try {
    const from = await callCount();
    await page.dblclick('.tempo');
    await page.keyboard.press('Escape');
    await page.click('.voice[data-v="0"] .pad');
    const keys = (await callsFrom(from)).filter((c) => c[0] === 'webKeys').map((c) => c[1]);
    assert.deepEqual(keys, [true, false]);
  } finally {
    await page.evaluate(() => { window.Store.standalone = true; });
  }
});

test('a knob follows the wheel, one gesture per notch', limits, async () => {
  const knob = page.locator('.knob[data-param="rev_tone"]');
  const before = param(await state(), 'rev_tone').value;
  const from = await callCount();
  await knob.hover();
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, -100);
  await waitFor('rev_tone up two notches', async () => Math.abs(param(await state(), 'rev_tone').value - (before + 8 / 127)) < 1e-6);
  const gestures = (await callsFrom(from)).filter((c) => c[0] === 'gesture' && c[1] === 'rev_tone').map((c) => c[2]);
  assert.deepEqual(gestures, [true, false, true, false]);
});

test('a resync after a change behind the page shows the engine state', limits, async () => {
  await call('seqLane', 2, 0xf, 0, 12, 2, 0x1, 0);
  await call('seqBpm', 99);
  await page.evaluate(() => window.ZeltoPage.resync());
  await waitFor('shown', async () => (await cell(2, 3).getAttribute('data-s')) === '1' &&
    (await page.locator('.tempo-value').textContent()) === '99.0' &&
    (await page.locator('.lane[data-v="2"] .lane-end').textContent()) === '12 · 1/8T');
  assert.equal(await cell(2, 0).getAttribute('data-s'), '2');
  assert.ok(await cell(2, 12).evaluate((c) => c.classList.contains('out')));
});

test('sequencer changes from another page show by themselves; the page\'s own edits fetch nothing', limits, async () => {
  // past the moment in which a change in the ticks is taken for the page's own (600 ms after its write)
  const ownEditsOver = () => waitFor('the page\'s last sequencer write 600 ms old',
    () => page.evaluate(() => !window.Bridge.wroteSequencerWithin(600)));
  await clearPattern();
  await ownEditsOver();
  await pageQuiet();
  let from = await callCount();
  // as another page sends them: not through this page's functions
  await call('seqLane', 5, 0x0f0f, 0, 16, 3);
  await call('seqSolos', 1 << 4);
  await waitFor('shown without a reload', async () => (await cell(5, 0).getAttribute('data-s')) === '1' &&
    (await page.locator('.voice[data-v="4"] .solo').getAttribute('aria-checked')) === 'true', 3000);
  assert.ok((await callsFrom(from)).some(([name]) => name === 'getState'));
  await call('seqSolos', 0);

  await waitFor('the solo gone', async () => (await page.locator('.voice[data-v="4"] .solo').getAttribute('aria-checked')) === 'false');
  await ownEditsOver();
  await pageQuiet();
  from = await callCount();
  const edits = () => page.evaluate(() => window.__probe.ticks.at(-1)?.sq ?? -1);
  const editsBefore = await edits();
  await cell(6, 2).click();
  await waitFor('the engine\'s count of edits moved in a tick', async () => (await edits()) > editsBefore);
  await sleep(400); // time for a resync (150 ms after the tick), which must not come
  const names = (await callsFrom(from)).map(([name]) => name);
  assert.ok(names.includes('seqLane'), names.join());
  assert.ok(!names.includes('getState'), `fetched after its own edit: ${names.join()}`);
  assert.equal(await cell(6, 2).getAttribute('data-s'), '1');
});

// Everything the page shows of the engine, read from its controls; and the same, as getState says it
// should be. Compared field by field, so a difference names itself.
function shownControls() {
  const all = (s) => [...document.querySelectorAll(s)];
  const shown = (e) => !e.closest('[hidden]');
  const checked = (e) => e.getAttribute('aria-checked') === 'true';
  const kit = document.querySelector('select.kit-select');
  return {
    knobs: all('.knob[data-param]').filter(shown).map((k) => [k.dataset.param, Number(k.getAttribute('aria-valuenow'))]),
    selects: all('select[data-param]').map((e) => [e.dataset.param, Number(e.value)]),
    switches: all('.switch[data-param]').map((b) => [b.dataset.param, checked(b)]),
    mutes: all('.voice .mute').map(checked),
    solos: all('.voice .solo').map(checked),
    tempo: document.querySelector('.tempo-value').textContent,
    swing: Number(document.querySelector('.knob[aria-label="Swing"]').getAttribute('aria-valuenow')),
    accent: Number(document.querySelector('.knob[aria-label="Accent amount"]').getAttribute('aria-valuenow')),
    enabled: checked(document.querySelector('.seq-switch')),
    every: Number(document.querySelector('select.every').value),
    kit: [kit.selectedOptions[0]?.textContent, !document.querySelector('.kit-wrap .edited').hidden],
    fill: [Number(document.querySelector('.voice.selected').dataset.v), all('.fill-lane .step').map((c) => Number(c.dataset.s))],
  };
}

function controlsOf(s, shown) {
  const p = (id) => param(s, id);
  const choice = (id) => Math.round(p(id).value * (p(id).options.length - 1));
  const bits = (mask) => [...Array(14).keys()].map((v) => ((mask >> v) & 1) === 1);
  const v = shown.fill[0];
  return {
    knobs: shown.knobs.map(([id]) => [id, Math.round(p(id).value * 127)]),
    selects: shown.selects.map(([id]) => [id, choice(id)]),
    switches: shown.switches.map(([id]) => [id, p(id).value >= 0.5]),
    mutes: bits(s.seq.mutes),
    solos: bits(s.seq.solos),
    tempo: (Math.round(s.seq.bpm * 10) / 10).toFixed(1),
    swing: Math.round((s.seq.swing - 0.5) / 0.25 * 25),
    accent: Math.round(s.seq.accent * 100),
    enabled: s.seq.enabled,
    every: [0, 2, 4, 8, 16].indexOf(s.seq.every),
    kit: [s.kits.cur.name, s.kits.cur.edited],
    fill: [v, [...Array(16).keys()].map((i) => ((s.seq.fill[v] >> i) & 1 ? ((s.seq.facc[v] >> i) & 1 ? 2 : 1) : 0))],
  };
}

// The grid as getState says it should show it (all 64 steps in view).
function gridOf(s) {
  const rates = ['1/4', '1/8', '1/8T', '1/16', '1/16T', '1/32'];
  return [...Array(14).keys()].map((v) => {
    const [steps, vel, length, rate] = laneOf(s.seq, v);
    return {
      cells: [...Array(64).keys()].map((i) => [i, Number(steps[i]), parseInt(vel.substr(2 * i, 2), 16), i >= length]),
      end: `${length} · ${rates[rate]}`,
    };
  });
}

async function displayMatches(what) {
  let diff = [];
  await waitFor(what, async () => {
    const s = await state();
    const shown = await page.evaluate(shownControls);
    const want = controlsOf(s, shown);
    diff = Object.keys(want).filter((k) => JSON.stringify(shown[k]) !== JSON.stringify(want[k]))
      .map((k) => `${k}: shown ${JSON.stringify(shown[k])}, engine ${JSON.stringify(want[k])}`);
    if (JSON.stringify(await page.evaluate(shownGrid)) !== JSON.stringify(gridOf(s))) diff.push('grid');
    return diff.length === 0;
  }, 4000).catch((e) => {
    assert.deepEqual(diff, [], what);
    throw e;
  });
}

test('after a mixed series of edits, some behind the page, every control shows what getState says', limits, async () => {
  await clearPattern();
  await page.selectOption('select.view-select', '64:0');
  await page.evaluate(() => window.ZeltoPage.select(0));
  const edits = [
    ['steps clicked', async () => { await cell(0, 0).click(); await cell(0, 4).click({ modifiers: ['Shift'] }); await cell(3, 62).click(); }],
    ['a knob by keys', async () => { await page.focus('.voice-panel .knob[data-param="bd_decay"]'); await page.keyboard.press('PageUp'); }],
    ['a mute and a solo clicked', async () => { await page.click('.voice[data-v="2"] .mute'); await page.click('.voice[data-v="5"] .solo'); }],
    ['a list and a switch', async () => { await page.selectOption('select[data-param="dly_time"]', '5'); await page.click('.switch[data-param="dly_pp"]'); }],
    ['swing, accent and tempo by keys', async () => {
      await page.focus('.knob[aria-label="Swing"]');
      await page.keyboard.press('ArrowUp');
      await page.focus('.knob[aria-label="Accent amount"]');
      await page.keyboard.press('ArrowDown');
      await page.focus('.tempo');
      await page.keyboard.press('ArrowUp');
    }],
    ['a fill step', () => page.locator('.fill-lane .step[data-i="3"]').click()],
    ['parameters set behind the page', async () => {
      await call('setParam', 'bd_tune', 0.8);
      await call('setParam', 'comp', 0.3);
      await call('setParam', 'master_dist', 2 / 7);
    }],
    ['mutes set behind the page', () => call('seqMutes', (1 << 2) | (1 << 7))],
    ['a tempo set by another page', () => call('seqBpm', 111.5)],
    ['another kit loaded behind the page', () => call('kits', 'load', 'factory', 'Tape Disco')],
    ['edits after the kit', async () => {
      await cell(7, 9).click();
      await page.focus('.voice-panel .knob[data-param="bd_level"]');
      await page.keyboard.press('ArrowDown');
      await call('setParam', 'volume', 0.4);
    }],
  ];
  for (const [what, act] of edits) {
    await act();
    await displayMatches(`the display after ${what}`);
  }
  await call('seqMutes', 0);
  await call('seqSolos', 0);
  await page.evaluate(() => window.ZeltoPage.resync());
  await page.selectOption('select.view-select', '16:0');
});

test('parameters changed behind the page show on their controls; the page neither echoes nor resyncs', limits, async () => {
  await cell(3, 2).focus();
  const raw = { rev_decay: 11, rev_tone: 22, rev_hpf: 33, rev_level: 44, dly_fdbk: 55, dly_tone: 66, comp: 77, volume: 88 };
  const from = await callCount();
  // all at once: they reach the page in one tick
  await page.evaluate((r) => Promise.all(Object.entries(r).map(([id, x]) => window.__probe.call('setParam', [id, x / 127]))), raw);
  await waitFor('shown', () => page.evaluate((r) => Object.entries(r).every(([id, x]) =>
    document.querySelector(`.knob[data-param="${id}"]`).getAttribute('aria-valuenow') === String(x)), raw));
  await sleep(400); // time for an echo or a resync (150 ms after the tick), which must not come
  assert.deepEqual(await callsFrom(from), [], 'calls the page made in response');
  assert.equal(await page.evaluate(() => [document.activeElement.dataset.v, document.activeElement.dataset.i].join()), '3,2',
    'the keyboard stays on its step');
});

test('switching voices adds no listeners to the parameters the voice panel shows', limits, async () => {
  const count = () => page.evaluate(() => ['bd_decay', 'sd_decay', 'bd_dist_type', 'sd_snappy'].map((id) => window.Store.listenerCount(`param:${id}`)));
  await page.evaluate(() => { window.ZeltoPage.select(0); window.ZeltoPage.select(1); });
  const once = await count();
  await page.evaluate(() => { for (let i = 0; i < 5; ++i) { window.ZeltoPage.select(0); window.ZeltoPage.select(1); } });
  assert.deepEqual(await count(), once);
  // and the shown knob still follows its parameter
  await call('setParam', 'sd_decay', 100 / 127);
  await waitFor('the snare decay shown', async () => (await page.locator('.voice-panel .knob[data-param="sd_decay"]').getAttribute('aria-valuenow')) === '100');
});

test('lanes are re-anchored once after a length or rate change while playing, never while stopped', limits, async (t) => {
  await clearPattern();
  const fromLaneMenu = (label) => async () => {
    await page.click('.lane[data-v="4"] .lane-end');
    await page.click(`.lane-menu button[aria-label="${label}"]`);
    await page.keyboard.press('Escape');
  };
  const playing = [
    ['a longer lane', fromLaneMenu('Longer'), 1],
    ['another rate', fromLaneMenu('Rate 1/8'), 1],
    ['a step', () => cell(4, 2).click(), 0],
    ['the step undone', () => page.keyboard.press('Control+z'), 0],
    ['the rate undone', () => page.keyboard.press('Control+z'), 1],
    ['the rate redone', () => page.keyboard.press('Control+Shift+z'), 1],
  ];
  const stopped = [
    ['a shorter lane', fromLaneMenu('Shorter'), 0],
    ['undone', () => page.keyboard.press('Control+z'), 0],
  ];
  const anchors = async (act, n) => {
    const from = await callCount();
    const count = async () => (await callsFrom(from)).filter((c) => c[0] === 'seqAnchor').length;
    await act();
    await waitFor(`${n} re-anchor calls`, async () => (await count()) >= n);
    await sleep(200); // time for one more, which must not come
    return count();
  };
  const pressed = (on) => waitFor(`the play button ${on}`, async () => (await page.locator('.btn.play').getAttribute('aria-pressed')) === String(on));
  await call('transport', 'play');
  await pressed(true);
  for (const [what, act, n] of playing) await t.test(`${what} while playing`, async () => assert.equal(await anchors(act, n), n));
  await call('transport', 'stop');
  await pressed(false);
  for (const [what, act, n] of stopped) await t.test(`${what} while stopped`, async () => assert.equal(await anchors(act, n), n));
});

test('the tempo follows a tempo set elsewhere, and is read-only while the host sets it', limits, async () => {
  const tempo = page.locator('.tempo');
  const shownTempo = () => page.locator('.tempo-value').textContent();
  let from = await callCount();
  await call('seqBpm', 101.5);
  await waitFor('the new tempo shown', async () => (await shownTempo()) === '101.5');
  assert.ok(!(await callsFrom(from)).some((c) => c[0] === 'getState'), 'shown from the ticks, without a resync');

  await page.evaluate(() => { window.__tickPatch = { host: true, bpm: 128 }; });
  try {
    await waitFor('the host tempo shown', async () => (await shownTempo()) === '128.0' &&
      (await tempo.getAttribute('aria-readonly')) === 'true' && (await page.locator('.tempo .host').isVisible()));
    await shoot('walnut-host-tempo');
    from = await callCount();
    await tempo.focus();
    for (const key of ['ArrowUp', 'PageDown', 'Enter']) await page.keyboard.press(key);
    await tempo.hover();
    await page.mouse.wheel(0, -100);
    const b = await tempo.boundingBox();
    await page.mouse.move(b.x + 40, b.y + 15);
    await page.mouse.down();
    await page.mouse.move(b.x + 40, b.y - 30, { steps: 5 });
    await page.mouse.up();
    await tempo.dblclick();
    await sleep(200); // time for a field or a tempo change, which must not come
    assert.equal(await page.locator('.tempo-input').count(), 0, 'no field to type in');
    assert.deepEqual((await callsFrom(from)).filter((c) => c[0] === 'seqBpm'), []);
    assert.equal((await state()).seq.bpm, 101.5);
  } finally {
    await page.evaluate(() => { window.__tickPatch = null; });
  }
  await waitFor('the own tempo again', async () => (await shownTempo()) === '101.5' && (await tempo.getAttribute('aria-readonly')) === 'false');
  await tempo.focus();
  await page.keyboard.press('ArrowUp');
  await waitFor('editable again', async () => (await state()).seq.bpm === 102.5);
});

test('keyboard: the drag handle saves the MIDI file, menus move with the arrows, a dialog keeps Tab and gives the focus back', limits, async (t) => {
  for (const key of ['Enter', 'Space']) {
    await t.test(`${key} on the drag handle exports MIDI, and the transport stays as it was`, async () => {
      const file = path.join(dialogDir, `by-${key.toLowerCase()}`);
      const shown = (await dialogsShown()).length;
      await answerNextDialog(file);
      await page.click('button[aria-label^="File"]');
      await page.focus('.popup .drag-midi');
      await page.keyboard.press(key);
      await waitFor('the export dialog', async () => (await dialogsShown()).length > shown && dialogAnswered(), 5000);
      await waitFor('the file written', async () => (await fileSize(`${file}.mid`)) > 0);
      assert.equal(await page.locator('.popup').count(), 0, 'the file panel closed');
      assert.equal((await state()).seq.playing, false);
    });
  }
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  await t.test('Up, Down, Home and End move among a menu\'s items; Escape goes back to its button', async () => {
    await page.click('button[aria-label="Options"]');
    const items = await page.locator('.options-menu [role^="menuitem"]').allTextContents();
    assert.ok(items.length > 8, items.join());
    assert.equal(await focused(), items[0]);
    const moves = [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', items.length - 1], ['ArrowDown', 0],
      ['ArrowUp', items.length - 1], ['Home', 0]];
    for (const [key, at] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused(), items[at], key);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Options');
  });
  await t.test('Tab and Shift+Tab stay in a dialog; Escape gives the focus back', async () => {
    await page.locator('button[aria-label^="Kit commands"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('.popup .item:text-is("Save as…")').focus();
    await page.keyboard.press('Enter');
    await page.locator('.dialog input').waitFor();
    const inDialog = () => page.evaluate(() => !!document.activeElement.closest('.dialog'));
    const seen = new Set();
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.ok(await inDialog(), `${key}: focus left the dialog`);
      seen.add(await page.evaluate(() => document.activeElement.tagName + document.activeElement.textContent));
    }
    assert.equal(seen.size, 3, 'the field and both buttons');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.dialog').count(), 0);
    assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), /^Kit commands/);
  });
});

test('screen readers: the grid is rows of cells, a step says its state, a toggle keeps its name, lights say theirs', limits, async () => {
  const faults = await page.evaluate(() => {
    const out = [];
    for (const grid of document.querySelectorAll('[role="grid"]')) {
      for (const child of grid.children) if (child.getAttribute('role') !== 'row') out.push(`not a row in a grid: ${child.className}`);
      // every control and text of a row lies in one of its cells
      for (const e of grid.querySelectorAll('button, select, input, [tabindex], span')) {
        if (!e.closest('[role="gridcell"], [role="columnheader"]') && !e.closest('[aria-hidden="true"]')) out.push(`outside a cell: ${e.className}`);
      }
    }
    for (const c of document.querySelectorAll('.step[aria-selected]')) out.push(`aria-selected on ${c.getAttribute('aria-label')}`);
    return [...new Set(out)];
  });
  assert.deepEqual(faults, []);
  await clearPattern();
  await cell(2, 4).click({ modifiers: ['Shift'] });
  assert.equal(await cell(2, 4).getAttribute('aria-label'), 'RS step 5, accent, velocity 110');
  assert.equal(await cell(2, 5).getAttribute('aria-label'), 'RS step 6, off');

  const play = page.locator('.btn.play');
  await call('transport', 'play');
  await waitFor('playing', async () => (await play.getAttribute('aria-pressed')) === 'true');
  assert.equal(await play.getAttribute('aria-label'), 'Play');
  await call('transport', 'stop');
  await waitFor('stopped', async () => (await play.getAttribute('aria-pressed')) === 'false');
  assert.equal(await play.getAttribute('aria-label'), 'Play');

  assert.equal(await page.locator('.kit-wrap .edited').getAttribute('aria-hidden'), 'true');
  const pads = await page.locator('.voice .pad').evaluateAll((all) => all.map((p) => p.getAttribute('aria-label')));
  assert.match(pads[0], /\(key 1\)$/);
  assert.match(pads[9], /\(key 0\)$/);
  for (const label of pads.slice(10)) assert.doesNotMatch(label, /key/);

  const clip = page.locator('.meter .clip');
  await clip.click(); // the loud patterns before may have lit it
  assert.equal(await clip.getAttribute('aria-label'), 'Clip light off');
  await page.evaluate(() => { window.__tickPatch = { peak: 1.5 }; });
  try {
    await waitFor('the clip light on', async () => /^Clip light on/.test(await clip.getAttribute('aria-label')));
  } finally {
    await page.evaluate(() => { window.__tickPatch = null; });
  }
  await clip.click();
  assert.equal(await clip.getAttribute('aria-label'), 'Clip light off');
});

test('undo does not survive a preset load that brings other lanes, and survives a kit load', limits, async () => {
  const file = 'button[aria-label^="File"]';
  const undoButton = page.locator('button[aria-label^="Undo"]');
  await clearPattern();
  await cell(5, 3).click();
  const from = await callCount();
  await call('kits', 'load', 'factory', 'Bossa Night');
  await waitFor('the kit shown', async () => (await page.locator('select.kit-select').evaluate((e) => e.selectedOptions[0].textContent)) === 'Bossa Night');
  await answered(from, 'getState');
  assert.equal(await undoButton.isDisabled(), false, 'a kit load leaves the lanes and their history');
  const preset = path.join(dialogDir, 'undo.zeltopreset');
  await menuWithDialog(file, 'Save preset…', path.join(dialogDir, 'undo'));
  await waitFor('preset saved', async () => (await fileSize(preset)) > 0);
  await cell(5, 7).click();
  await menuWithDialog(file, 'Load preset…', preset);
  await waitFor('the preset\'s lanes shown', async () => (await cell(5, 7).getAttribute('data-s')) === '0');
  const loaded = laneOf((await state()).seq, 5);
  await waitFor('nothing to undo', () => undoButton.isDisabled());
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await sleep(200); // time for a lane write, which must not come
  assert.deepEqual(laneOf((await state()).seq, 5), loaded);
  assert.equal(loaded[0][3], '1');
});

// Text whose contrast with the colour behind it is below 4.5:1 (disabled controls and text faded
// on purpose, such as a muted voice or a fading status, are left out).
function lowContrast() {
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => {
    const f = (x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const over = (top, under) => { const a = top[3] ?? 1; return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)); };
  const backdrop = (e) => {
    const layers = [];
    for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
      const c = rgb(getComputedStyle(n).backgroundColor);
      if ((c[3] ?? 1) > 0) layers.push(c);
      if ((c[3] ?? 1) === 1) break;
    }
    let colour = [11, 11, 12];
    for (const c of layers.reverse()) colour = over(c, colour);
    return colour;
  };
  const faded = (e) => {
    for (let n = e; n && n.nodeType === 1; n = n.parentElement) {
      if (n.disabled || n.classList.contains('muted') || n.classList.contains('status') || Number(getComputedStyle(n).opacity) < 0.5) return true;
    }
    return false;
  };
  const faults = [];
  for (const e of document.querySelectorAll('#app *')) {
    const text = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join('');
    if (!text || e.getClientRects().length === 0 || getComputedStyle(e).visibility === 'hidden' || faded(e)) continue;
    if (e.closest('select') && e.tagName === 'OPTION') continue;
    const fg = rgb(getComputedStyle(e).color), bg = backdrop(e);
    const a = lum(over(fg, bg)), b = lum(bg);
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < 4.5) faults.push(`${text.slice(0, 24)} (${e.className}): ${ratio.toFixed(2)}`);
  }
  return [...new Set(faults)];
}

// Voice pads whose name does not fit (cut short with an ellipsis).
function cutNames() {
  return [...document.querySelectorAll('.voice .pad-name')].filter((p) => p.scrollWidth > p.clientWidth).map((p) => p.textContent);
}

async function shoot(name) {
  if (!artefacts) return;
  await mkdir(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, `panel-${name}.png`) });
}

test('each theme at zoom 1, and walnut at 0.5 and 2: nothing outside the page or overlapping', limits, async (t) => {
  // a pattern worth looking at: the rock rhythm, a polymetric cowbell and claves, playing
  await page.selectOption('.rhythm select[data-param="rhy_style"]', '11');
  await page.click('.to-lanes');
  await call('seqLane', 10, 0b100100100101, 0, 12, 4, 0b1, 0);
  await call('seqLane', 6, 0x49249249, 0x9249, 48, 3, 0x9, 0);
  await page.evaluate(() => window.ZeltoPage.resync());
  const from = await tickCount();
  await page.click('.btn.play');
  await waitTick(from, (t) => t.playing && t.pos.some((p) => p > 0), 3000, 'the playheads moving');
  for (const theme of THEMES) {
    await t.test(theme, async () => {
      await page.evaluate((name) => { document.documentElement.dataset.theme = name; }, theme);
      await drawn();
      await shoot(`${theme}-1`);
      assert.deepEqual(await page.evaluate(layoutFaults), []);
      assert.deepEqual(await page.evaluate(lowContrast), [], 'text contrast below 4.5:1');
      assert.deepEqual(await page.evaluate(cutNames), [], 'voice names cut short');
    });
  }
  await t.test('a font too wide for the pads: the names are set smaller, not cut', async () => {
    const sizeOf = (v) => page.evaluate((i) => parseFloat(getComputedStyle(document.querySelectorAll('.voice .pad-name')[i]).fontSize), v);
    const setTheme = (name) => page.evaluate((n) => { document.documentElement.dataset.theme = n; }, name);
    await setTheme('caps');
    await drawn();
    const normal = await sizeOf(1);
    const style = await page.addStyleTag({ content: '.voice .pad-name { letter-spacing: 0.12em; }' });
    // a change of theme measures again
    await setTheme('walnut');
    await setTheme('caps');
    await drawn();
    assert.deepEqual(await page.evaluate(cutNames), []);
    assert.ok(await sizeOf(1) < normal, 'Snare Drum set smaller');
    assert.ok(await sizeOf(1) >= 8);
    await style.evaluate((e) => e.remove());
    await page.evaluate(() => window.ZeltoPage.fitNames());
    assert.equal(await sizeOf(1), normal, 'back to the theme\'s size when there is room');
  });
  await page.evaluate(() => { document.documentElement.dataset.theme = 'walnut'; });
  const menus = [
    ['options', () => page.click('button[aria-label="Options"]'), '.popup'],
    ['file', () => page.click('button[aria-label^="File"]'), '.popup'],
    ['lane', () => page.click('.lane[data-v="10"] .lane-end'), '.popup'],
    ['kit-save-as', async () => {
      await page.click('button[aria-label^="Kit commands"]');
      await page.click('.popup .item:text-is("Save as…")');
    }, '.dialog'],
  ];
  for (const [name, open, panel] of menus) {
    await t.test(`${name} menu inside the page`, async () => {
      await open();
      const box = await page.locator(panel).boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1152 && box.y + box.height <= 720, JSON.stringify(box));
      await shoot(`walnut-menu-${name}`);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator(panel).count(), 0, 'Escape closes it');
    });
  }
  for (const [zoom, w, h] of [[0.5, 576, 360], [2, 2304, 1440]]) {
    await t.test(`zoom ${zoom}`, async () => {
      await page.setViewportSize({ width: w, height: h });
      await waitFor(`the layout scaled to ${w} × ${h}`, async () => {
        const box = await page.locator('#app').boundingBox();
        return Math.abs(box.width - w) < 1 && Math.abs(box.height - h) < 1;
      });
      await drawn();
      await shoot(`walnut-${zoom}`);
      assert.deepEqual(await page.evaluate(layoutFaults), []);
    });
  }
  await page.setViewportSize({ width: 1152, height: 720 });
  await page.click('.btn.play');
});



test('reset to defaults asks first, then the page shows the default state', limits, async () => {
  await call('seqBpm', 150);
  await call('seqLane', 0, 1, 0, 16, 3);
  await page.evaluate(() => window.ZeltoPage.resync());
  await page.click('button[aria-label="Options"]');
  await page.click('.options-menu .item:text-is("Reset to defaults…")');
  const asked = await callCount();
  await page.click('.dialog .btn:text-is("Cancel")');
  await waitFor('the dialog closed', async () => (await page.locator('.dialog').count()) === 0);
  assert.deepEqual((await callsFrom(asked)).filter((c) => c[0] === 'appAction'), [], 'cancel asks for nothing');
  // the engine answers in order: a reset sent before would show here
  assert.equal((await state()).seq.bpm, 150, 'cancel resets nothing');
  await page.click('button[aria-label="Options"]');
  await page.click('.options-menu .item:text-is("Reset to defaults…")');
  await page.click('.dialog .btn:text-is("Reset")');
  await waitFor('reset', async () => {
    const s = await state();
    return s.seq.bpm === 120 && s.seq.lo[0] === 0;
  });
  await waitFor('shown', async () => (await page.locator('.tempo-value').textContent()) === '120.0' &&
    (await cell(0, 0).getAttribute('data-s')) === '0');
});

test('no console error, page error or failed request from load to here', () => {
  assert.deepEqual(problems, []);
});
