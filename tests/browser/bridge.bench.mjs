// Round trips through the panel bridge as the page sees them, measured inside Debian's Chromium:
// setParam and getState from the call to its completion (performance.now() in the page).
// Run on a quiet machine, with the standalone on its own display and sound server:
//   ZELTO_BROWSER_TEST=bridge.bench.mjs bash tests/browser/run_standalone.sh build
// (not one of the tests: the figures depend on the machine)

import { test } from 'node:test';
import { launchChromium, readStartUrl } from './common.mjs';

test('bridge round trips from Chromium', { timeout: 300_000 }, async () => {
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(await readStartUrl(), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  const figures = await page.evaluate(async () => {
    const backend = window.__JUCE__.backend;
    const waiting = new Map();
    backend.addEventListener('__juce__complete', ({ promiseId }) => {
      const done = waiting.get(promiseId);
      waiting.delete(promiseId);
      if (done) done();
    });
    let id = 5_000_000;
    const call = (name, params) => new Promise((resolve) => {
      const resultId = id++;
      waiting.set(resultId, resolve);
      backend.emitEvent('__juce__invoke', { name, params, resultId });
    });
    const measure = async (name, params, count) => {
      const ms = [];
      for (let i = 0; i < count; ++i) {
        const start = performance.now();
        await call(name, typeof params === 'function' ? params(i) : params);
        ms.push(performance.now() - start);
      }
      ms.sort((a, b) => a - b);
      return { name, count, median: ms[Math.floor(count / 2)], p99: ms[Math.min(count - 1, Math.floor(count * 0.99))] };
    };
    return [
      await measure('setParam', (i) => ['rev_level', (i % 100) / 100], 2000),
      await measure('getState', [], 200),
    ];
  });
  for (const f of figures)
    console.log(`${f.name}: ${f.count} calls, median ${f.median.toFixed(3)} ms, p99 ${f.p99.toFixed(3)} ms`);
  await browser.close();
});
