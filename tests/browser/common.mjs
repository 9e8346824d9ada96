// What the browser tests share: the program's start URL and Debian's Chromium, started the same way.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

// The start URL the program writes to ZELTO_PANEL_URL_FILE, waiting for it up to `seconds`.
export async function readStartUrl(seconds = 20) {
  const urlFile = process.env.ZELTO_PANEL_URL_FILE;
  assert.ok(urlFile, 'ZELTO_PANEL_URL_FILE is not set');
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const text = await readFile(urlFile, 'utf8').catch(() => '');
    if (text.trim().startsWith('http://')) return text.trim();
    if (Date.now() > deadline) assert.fail(`no start URL in ${urlFile} within ${seconds} s`);
    await sleep(100);
  }
}

// Debian's Chromium, headless; never a downloaded browser build.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-dev-shm-usage'],
  });
}
