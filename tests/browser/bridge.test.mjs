// The panel bridge of a running Zelto, driven from Debian's Chromium through the page's own
// window.__JUCE__: calls, completions, the pushed "tick" event, and the server's refusals.
//
// ZELTO_PANEL_URL_FILE names the file the program writes its start URL to (run_standalone.sh sets
// it up); ZELTO_TEST_ARTEFACTS, when set, is where the screenshot of the page goes. ZELTO_EXPECT_MODE
// ("standalone" or "plugin") says which program serves the page, for the checks that differ by mode.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, stat } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { dialogsShown, launchChromium, openedInBrowser, readStartUrl, waitFor } from './common.mjs';

const urlFile = process.env.ZELTO_PANEL_URL_FILE;
const artefacts = process.env.ZELTO_TEST_ARTEFACTS;
const expectMode = process.env.ZELTO_EXPECT_MODE;
const limits = { timeout: 30_000 };

const functionNames = [
  'panelNote', 'getState', 'viewState', 'setParam', 'gesture', 'seqLane', 'seqMutes', 'seqSolos',
  'seqBpm', 'seqSwing', 'seqAccent', 'seqEnabled', 'fillPress', 'fillEvery', 'rhythmLanes',
  'seqAnchor', 'transport', 'voiceWave', 'appAction', 'webKeys', 'kits', 'exchange', 'dragMidi',
  'update', 'audition',
];

let browser;
let startUrl;
const pages = []; // { page, problems }

// In the page: records every tick and every completion, and calls a native function the way a
// JUCE 8 page does. Each page's result ids start at its own high base, apart from the page's own ids
// and from the other page's.
function installProbe(base) {
  const backend = window.__JUCE__.backend;
  const probe = { ticks: [], completed: [], waiting: new Map(), base, nextId: base };
  backend.addEventListener('tick', (t) => probe.ticks.push(t));
  backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
    probe.completed.push(promiseId);
    const resolve = probe.waiting.get(promiseId);
    probe.waiting.delete(promiseId);
    if (resolve) resolve(result);
  });
  probe.call = (name, params) => new Promise((resolve) => {
    const resultId = probe.nextId++;
    probe.waiting.set(resultId, resolve);
    backend.emitEvent('__juce__invoke', { name, params, resultId });
  });
  window.__probe = probe;
}

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1152, height: 760 } });
  const problems = [];
  page.on('console', (m) => {
    // the page declares no icon, so not even a favicon request may fail
    if (m.type() === 'error') problems.push(`console: ${m.text()} (${m.location().url})`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  const response = await page.goto(startUrl, { waitUntil: 'load' });
  assert.equal(response.status(), 200);
  await page.waitForFunction(() => window.__JUCE__?.backend !== undefined, null, { timeout: 5000 });
  await page.evaluate(installProbe, 900_000_000 + pages.length * 1_000_000);
  const entry = { page, problems };
  pages.push(entry);
  return entry;
}

const call = (page, name, ...params) => page.evaluate(([n, p]) => window.__probe.call(n, p), [name, params]);
const tickCount = (page) => page.evaluate(() => window.__probe.ticks.length);
const ticksFrom = (page, from) => page.evaluate((i) => window.__probe.ticks.slice(i), from);
const hasHit = (voice) => (t) => (t.hits & (1 << voice)) !== 0;

// The index of the first tick from index `from` on that satisfies `pred`, waiting at most `ms`.
async function waitTickIndex(page, from, pred, ms, what) {
  let ticks = [];
  const at = await waitFor(what, async () => {
    ticks = await ticksFrom(page, from);
    const i = ticks.findIndex(pred);
    return i >= 0 && { i: from + i };
  }, ms, () => `none among ${ticks.length} ticks; last: ${JSON.stringify(ticks.at(-1))}`);
  return at.i;
}

// The first tick from index `from` on that satisfies `pred`, waiting at most `ms`.
async function waitTick(page, from, pred, ms, what) {
  const i = await waitTickIndex(page, from, pred, ms, what);
  return (await ticksFrom(page, i))[0];
}

before(async () => {
  startUrl = await readStartUrl();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

test('the page loads, announces the 25 functions and ticks, with no error', limits, async () => {
  const { page, problems } = await openPage();
  const announced = await page.evaluate(() => [...window.__JUCE__.initialisationData.__juce__functions]);
  assert.deepEqual(announced, functionNames);
  await waitTick(page, 0, () => true, 2000, 'any tick');
  await sleep(500); // time for late script errors, which must not come
  if (artefacts) {
    await mkdir(artefacts, { recursive: true });
    const name = expectMode === 'plugin' ? 'panel-bridge-plugin.png' : 'panel-bridge.png';
    await page.screenshot({ path: path.join(artefacts, name) });
  }
  assert.deepEqual(problems, []);
});

test('getState lists the 149 parameters with id, name, value and default', limits, async () => {
  const state = await call(pages[0].page, 'getState');
  assert.equal(state.params.length, 149);
  for (const p of state.params) {
    const where = JSON.stringify(p);
    assert.ok(typeof p.id === 'string' && p.id.length > 0, where);
    assert.ok(typeof p.name === 'string' && p.name.length > 0 && p.name.length <= 64, where);
    for (const key of ['value', 'def']) {
      assert.ok(typeof p[key] === 'number' && p[key] >= 0 && p[key] <= 1, `${key} of ${where}`);
    }
    if ('options' in p) assert.ok(Array.isArray(p.options) && p.options.length >= 2, where);
  }
  assert.equal(new Set(state.params.map((p) => p.id)).size, 149, 'parameter ids are unique');
  for (const id of ['bd_tune', 'volume', 'mute_bd', 'fill', 'fill_every']) {
    assert.ok(state.params.some((p) => p.id === id), `${id} is listed`);
  }
});

// The standalone application has no separate outputs; the VST3 has its 14 voice buses, so the page
// offers the option, off by default.
test('the snapshot tells the mode the page runs in', {
  ...limits,
  skip: !['standalone', 'plugin'].includes(expectMode) && `ZELTO_EXPECT_MODE is "${expectMode ?? ''}"`,
}, async () => {
  const state = await call(pages[0].page, 'getState');
  if (expectMode === 'standalone') {
    assert.equal(state.standalone, true);
    assert.ok(!('separateOutputs' in state), `separateOutputs: ${state.separateOutputs}`);
  } else {
    assert.equal(state.standalone, false);
    assert.equal(state.separateOutputs, false);
  }
});

test('setParam reaches the audio thread: no sound at volume 0, sound again at its default', limits, async () => {
  const { page } = pages[0];
  const volume = (await call(page, 'getState')).params.find((p) => p.id === 'volume');
  assert.ok(volume.def > 0);

  // The value shows in a tick's params.
  const volumeShown = (from, value) => waitTick(page, from,
    (t) => t.params?.volume !== undefined && Math.abs(t.params.volume - value) < 1e-6, 1000, `volume ${value} in a tick's params`);

  let from = await tickCount(page);
  try {
    assert.equal(await call(page, 'setParam', 'volume', 0), undefined);
    await volumeShown(from, 0);
    // A block still running at the old volume when it changed may report its peak late. A hit of an
    // audition made now comes from a block that began after the change, so after every such block;
    // the tick after the one that reports the hit has taken their peak.
    from = await tickCount(page);
    await call(page, 'audition', 13);
    const first = await waitTickIndex(page, from, hasHit(13), 1000, 'the metal beat played while silent');
    await waitTick(page, first + 1, () => true, 1000, 'the tick after it');
    from = await tickCount(page);
    await call(page, 'audition', 0);
    await waitTick(page, from, hasHit(0), 1000, 'the bass drum played while silent');
    await sleep(300); // its sound, were it heard, peaks within this
    const silent = await ticksFrom(page, from);
    assert.deepEqual(silent.filter((t) => t.peak !== 0).map((t) => t.peak), [], 'peaks at volume 0');
  } finally {
    from = await tickCount(page);
    await call(page, 'setParam', 'volume', volume.def);
  }
  await volumeShown(from, volume.def);
  from = await tickCount(page);
  await call(page, 'audition', 0);
  await waitTick(page, from, (t) => t.peak > 0, 1000, 'a peak at the default volume');
});

test('audition shows the clamped voice in the hits of a tick within a second', limits, async (t) => {
  const { page } = pages[0];
  for (const [arg, voice] of [[3, 3], [13, 13], [0, 0], [-3, 0], [20, 13]]) {
    await t.test(`audition(${arg}) → voice ${voice}`, async () => {
      const from = await tickCount(page);
      await call(page, 'audition', arg);
      const tick = await waitTick(page, from, hasHit(voice), 1000, `hit of voice ${voice}`);
      assert.equal(tick.hits & ~0x3fff, 0, 'no bit beyond the 14 voices');
    });
  }
});

test('a second page receives the same ticks, and only its own completions', limits, async () => {
  const first = pages[0].page;
  const { page: second, problems } = await openPage();
  await waitTick(second, 0, () => true, 2000, 'any tick on the second page');

  const from = [await tickCount(first), await tickCount(second)];
  await call(first, 'audition', 5);
  const seen = [];
  for (const [i, page] of [first, second].entries()) {
    await waitTick(page, from[i], hasHit(5), 1000, `hit of voice 5 on page ${i + 1}`);
    // ten ticks after the hit (every tick for a second after a change)
    await waitTick(page, from[i], (t, k, all) => all.findIndex(hasHit(5)) >= 0 && k >= all.findIndex(hasHit(5)) + 10, 2000,
      `ten ticks after the hit on page ${i + 1}`);
    const ticks = await ticksFrom(page, from[i]);
    seen.push(ticks.slice(ticks.findIndex(hasHit(5))));
  }
  const n = Math.min(seen[0].length, seen[1].length, 10);
  assert.ok(n >= 5, `ticks after the hit: ${seen[0].length} and ${seen[1].length}`);
  assert.deepEqual(seen[1].slice(0, n), seen[0].slice(0, n));
  assert.ok(seen[0].slice(0, n).some((t) => t.peak > 0), 'the hit was heard');

  const state = await call(second, 'getState');
  assert.equal(state.params.length, 149);
  const base = await second.evaluate(() => window.__probe.base);
  const strays = await first.evaluate((b) => window.__probe.completed.filter((id) => id >= b && id < b + 1_000_000), base);
  assert.deepEqual(strays, [], "the second page's completions reached the first page");
  assert.deepEqual(problems, []);
});

// A plain HTTP request to the program's server, with headers of the test's choice.
function request(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers, agent: false }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('error', reject);
  });
}

test('the server refuses a wrong token, host or origin; the URL file is private', limits, async (t) => {
  const url = new URL(startUrl);
  const token = url.searchParams.get('token');
  assert.ok(token && token.length >= 32, `token ${token}`);
  // The start URL with another path or token (null: none).
  const target = ({ path: name = url.pathname, tok = token } = {}) => {
    const u = new URL(url);
    u.pathname = name;
    if (tok === null) u.searchParams.delete('token');
    else u.searchParams.set('token', tok);
    return u.href;
  };
  const flipped = (token[0] === 'a' ? 'b' : 'a') + token.slice(1);
  const upgrade = (origin) => ({ Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', Origin: origin });
  const bridge = '/bridge';
  const cases = [
    ['the start URL', target(), {}, 200],
    ['a wrong token', target({ tok: flipped }), {}, 403],
    ['a shorter token', target({ tok: token.slice(1) }), {}, 403],
    ['no token', target({ tok: null }), {}, 403],
    ['another host', target(), { Host: `example.com:${url.port}` }, 403],
    ['another page name', target({ path: '/other.html' }), {}, 404],
    ['the bridge with a foreign origin', target({ path: bridge }), upgrade('http://example.com'), 403],
    ['the bridge with a wrong token', target({ path: bridge, tok: flipped }), upgrade(url.origin), 403],
    ['the bridge from the page', target({ path: bridge }), upgrade(url.origin), 101],
  ];
  for (const [what, href, headers, status] of cases) {
    await t.test(what, async () => assert.equal(await request(href, headers), status));
  }
  const { mode } = await stat(urlFile);
  assert.equal((mode & 0o777).toString(8), '600');
});

// The options commands as the page sends them, through the socket, in the mode the program runs in.
test('app actions: note map, outputs, browser, reset, and the application-only commands', {
  ...limits,
  skip: !['standalone', 'plugin'].includes(expectMode) && `ZELTO_EXPECT_MODE is "${expectMode ?? ''}"`,
}, async () => {
  const { page } = pages[0];
  const state = () => call(page, 'getState');
  const settle = (check, what) => waitFor(what, async () => check(await state()));

  await call(page, 'appAction', 'gm:1');
  assert.equal((await state()).gm, true);
  await call(page, 'appAction', 'gm:0');
  assert.equal((await state()).gm, false);

  await call(page, 'appAction', 'outputs:1');
  if (expectMode === 'plugin') {
    assert.equal((await state()).separateOutputs, true);
    await call(page, 'appAction', 'outputs:0');
    assert.equal((await state()).separateOutputs, false);
  } else {
    assert.ok(!('separateOutputs' in (await state())), 'the application has no voice outputs');
  }

  // the same page, on the same bridge, in the system's browser
  const opened = (await openedInBrowser()).length;
  await call(page, 'appAction', 'browser');
  await waitFor('an address opened in the system\'s browser', async () => (await openedInBrowser()).length > opened);
  const address = new URL((await openedInBrowser())[opened]);
  // a one-time launch address: the token is on no command line, and the code opens the page once
  const token = new URL(startUrl).searchParams.get('token');
  assert.equal(address.origin, new URL(startUrl).origin);
  assert.equal(address.pathname, '/launch');
  assert.match(address.searchParams.get('code') ?? '', /^[0-9a-f]{32,}$/);
  assert.ok(!address.href.includes(token), 'the launch address carries no token');
  const first = await fetch(address, { redirect: 'manual' });
  assert.equal(first.status, 303);
  assert.equal(first.headers.get('location'), startUrl);
  assert.equal((await fetch(address, { redirect: 'manual' })).status, 403, 'a launch code works once');

  if (expectMode === 'plugin') {
    // the application's own commands do nothing in a plug-in: no window, no dialog
    const dialogs = (await dialogsShown()).length;
    for (const command of ['audio', 'save', 'load']) await call(page, 'appAction', command);
    await sleep(800); // time for a window or a dialog, which must not come
    assert.equal((await dialogsShown()).length, dialogs);
    assert.equal((await state()).params.length, 149);
  }

  // reset: defaults, default pattern, transport stopped; the note map stays (in a plug-in the host's
  // transport plays, not the page's)
  await call(page, 'appAction', 'gm:1');
  await call(page, 'setParam', 'volume', 0.25);
  await call(page, 'seqLane', 0, 0x1111, 0, 16, 3);
  if (expectMode === 'standalone') {
    await call(page, 'transport', 'play');
    await settle((s) => s.seq.playing, 'playing');
  }
  await call(page, 'appAction', 'reset');
  await settle((s) => !s.seq.playing && s.seq.lo[0] === 0, 'reset');
  const after = await state();
  const volume = after.params.find((p) => p.id === 'volume');
  assert.equal(volume.value, volume.def);
  assert.equal(after.gm, true, 'the note map is kept');
  await call(page, 'appAction', 'gm:0');
});

test('no page logged an error during the run', () => {
  for (const { problems } of pages) assert.deepEqual(problems, []);
});
