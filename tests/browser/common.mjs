// What the browser tests share: the program's start URL, Debian's Chromium started the same way, and the
// answers to file dialogs.

import assert from 'node:assert/strict';
import { readFile, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

// Polls check() until it gives something true, and returns that; fails naming `what` after `ms`,
// with what detail() (when given) says of the last state.
export async function waitFor(what, check, ms = 3000, detail = null) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`${what}: not within ${ms} ms${detail ? `; ${await detail()}` : ''}`);
    await sleep(40);
  }
}

// The start URL the program writes to ZELTO_PANEL_URL_FILE, waiting for it up to `seconds`.
export async function readStartUrl(seconds = 20) {
  const urlFile = process.env.ZELTO_PANEL_URL_FILE;
  assert.ok(urlFile, 'ZELTO_PANEL_URL_FILE is not set');
  return waitFor(`a start URL in ${urlFile}`, async () => {
    const text = (await readFile(urlFile, 'utf8').catch(() => '')).trim();
    return text.startsWith('http://') && text;
  }, seconds * 1000);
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

// File dialogs: run_standalone.sh puts stand-ins/zenity, which JUCE's file choosers then run, first on
// the PATH. The next dialog is answered with `file`; dialogs nobody answered are cancelled.
const dialogDir = () => {
  assert.ok(process.env.ZELTO_DIALOG_DIR, 'ZELTO_DIALOG_DIR is not set');
  return process.env.ZELTO_DIALOG_DIR;
};

export async function answerNextDialog(file) {
  await writeFile(path.join(dialogDir(), 'answer'), file);
}

// Whether the answer left has been taken by a dialog.
export async function dialogAnswered() {
  return !(await stat(path.join(dialogDir(), 'answer')).catch(() => null));
}

// The addresses the program opened in a browser so far (stand-ins/xdg-open writes them down).
export async function openedInBrowser() {
  const text = await readFile(path.join(dialogDir(), 'opened'), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean);
}

// Every dialog shown so far, oldest first: { args, cwd }.
export async function dialogsShown() {
  const text = await readFile(path.join(dialogDir(), 'asked'), 'utf8').catch(() => '');
  return text.split('--\n').filter((block) => block.trim()).map((block) => {
    const lines = block.replace(/\n$/, '').split('\n');
    return { args: lines.slice(0, -1), cwd: lines.at(-1).replace(/^cwd=/, '') };
  });
}
