// The panel's frame rate while the pattern plays: 14 lanes of 64 steps, all 64 columns shown, at
// 180 BPM; animation frames counted for three seconds, and the page's long tasks (over 50 ms) listed.
// Run on a quiet machine, with the standalone on its own display and sound server:
//   ZELTO_BROWSER_TEST=frames.bench.mjs bash tests/browser/run_standalone.sh build
// (not one of the tests: the figures depend on the machine)

import { test } from 'node:test';
import { launchChromium, readStartUrl, waitFor } from './common.mjs';

test('frames while 14 lanes of 64 steps play', { timeout: 120_000 }, async () => {
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1152, height: 720 } });
  await page.goto(await readStartUrl(), { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1', null, { timeout: 10_000 });
  await page.evaluate(() => {
    const backend = window.__JUCE__.backend;
    const waiting = new Map();
    let id = 6_000_000;
    backend.addEventListener('__juce__complete', ({ promiseId }) => {
      waiting.get(promiseId)?.();
      waiting.delete(promiseId);
    });
    window.benchCall = (name, params) => new Promise((resolve) => {
      waiting.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name, params, resultId: id++ });
    });
  });
  const call = (name, ...params) => page.evaluate(([n, p]) => window.benchCall(n, p), [name, params]);

  const full = 'ff'.repeat(64);
  for (let v = 0; v < 14; ++v)
    await call('seqLane', v, 0x55555555, 0xaaaaaaaa, 64, v % 6, 0x11111111, 0x11111111, full.replace(/f/g, (c, i) => ((i + v) % 3 ? '5' : '7')));
  await page.evaluate(() => window.ZeltoPage.resync());
  await page.selectOption('select.view-select', '64:0');
  await call('seqBpm', 180);
  await call('transport', 'play');
  await waitFor('the playheads shown', () => page.evaluate(() => document.querySelectorAll('.grid .head:not([hidden])').length > 0), 5000);
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const long = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => long.push(Math.round(e.duration))));
    observer.observe({ type: 'longtask' });
    let frames = 0;
    const start = performance.now();
    const count = (now) => {
      ++frames;
      if (now - start < 3000) requestAnimationFrame(count);
      else {
        observer.disconnect();
        resolve({ fps: frames / ((now - start) / 1000), long, playheads: document.querySelectorAll('.grid .head:not([hidden])').length });
      }
    };
    requestAnimationFrame(count);
  }));
  await call('transport', 'stop');
  console.log(`frames per second ${seen.fps.toFixed(1)}, long tasks over 50 ms: ${JSON.stringify(seen.long.filter((d) => d > 50))}, ` +
    `playheads shown: ${seen.playheads}`);
  await browser.close();
});
