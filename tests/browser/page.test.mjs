// The panel page of a running Zelto in Debian's Chromium, driven as a musician drives it: each
// region's controls, and the engine state that must follow, read back through the page's own
// window.__JUCE__ (getState) or seen in the pushed ticks. Screenshots of every theme and of the
// smallest and largest zoom go to ZELTO_TEST_ARTEFACTS, checked for controls outside the page or on
// top of each other. File choosers cannot be answered under Xvfb, so the preset, sound and MIDI round
// trips through the file exchange are not driven from here.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const urlFile = process.env.ZELTO_PANEL_URL_FILE;
const artefacts = process.env.ZELTO_TEST_ARTEFACTS;
const limits = { timeout: 60_000 };
const THEMES = ['walnut', 'phosphor', 'caps', 'departures'];

let browser;
let page;
const problems = [];

async function readStartUrl(seconds = 20) {
  assert.ok(urlFile, 'ZELTO_PANEL_URL_FILE is not set');
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const text = await readFile(urlFile, 'utf8').catch(() => '');
    if (text.trim().startsWith('http://')) return text.trim();
    if (Date.now() > deadline) assert.fail(`no start URL in ${urlFile} within ${seconds} s`);
    await sleep(100);
  }
}

// In the page: every tick and every native call the page makes, and a way to call the engine
// directly with result ids far from the page's own.
function installProbe() {
  const juce = window.__JUCE__;
  const probe = { ticks: [], calls: [], waiting: new Map(), nextId: 700_000_000 };
  juce.backend.addEventListener('tick', (t) => probe.ticks.push(t));
  juce.backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
    const resolve = probe.waiting.get(promiseId);
    probe.waiting.delete(promiseId);
    if (resolve) resolve(result);
  });
  const emit = juce.backend.emitEvent.bind(juce.backend);
  juce.backend.emitEvent = (id, payload) => {
    if (id === '__juce__invoke' && payload.resultId < 700_000_000) probe.calls.push([payload.name, ...payload.params]);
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

async function waitFor(what, fn, ms = 3000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await fn();
    if (got) return got;
    if (Date.now() > deadline) assert.fail(`${what}: not within ${ms} ms`);
    await sleep(40);
  }
}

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
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-dev-shm-usage'],
  });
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

async function shoot(name) {
  if (!artefacts) return;
  await mkdir(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, `panel-${name}.png`) });
}

test('each theme at zoom 1, and walnut at 0.5 and 2: nothing outside the page or overlapping', limits, async (t) => {
  for (const theme of THEMES) {
    await t.test(theme, async () => {
      await page.evaluate((name) => { document.documentElement.dataset.theme = name; }, theme);
      await sleep(100);
      await shoot(`${theme}-1`);
      assert.deepEqual(await page.evaluate(layoutFaults), []);
    });
  }
  await page.evaluate(() => { document.documentElement.dataset.theme = 'walnut'; });
  for (const [zoom, w, h] of [[0.5, 576, 360], [2, 2304, 1440]]) {
    await t.test(`zoom ${zoom}`, async () => {
      await page.setViewportSize({ width: w, height: h });
      await sleep(150);
      const box = await page.locator('#app').boundingBox();
      assert.ok(Math.abs(box.width - w) < 1 && Math.abs(box.height - h) < 1, JSON.stringify(box));
      await shoot(`walnut-${zoom}`);
      assert.deepEqual(await page.evaluate(layoutFaults), []);
    });
  }
  await page.setViewportSize({ width: 1152, height: 720 });
});

test('no console error, page error or failed request from load to here', () => {
  assert.deepEqual(problems, []);
});
