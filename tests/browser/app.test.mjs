// The desktop application as a user meets it, on a JACK dummy server under Xvfb with a home folder of
// its own (run_standalone.sh with ZELTO_APP_SELF set): one instance only, the engine state kept or
// dropped at quit as "start with last session" says, the window size kept either way, the audio
// settings window, state files saved and loaded through the file dialog (answered by
// stand-ins/zenity), reset, and the pattern dragged onto another program. The test starts and quits
// the program itself (ZELTO_APP); the panel is driven through its own window.__JUCE__.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { answerNextDialog, dialogAnswered, dialogsShown, launchChromium, readStartUrl, waitFor } from './common.mjs';

const run = promisify(execFile);
const app = process.env.ZELTO_APP;
const urlFile = process.env.ZELTO_PANEL_URL_FILE;
const artefacts = process.env.ZELTO_TEST_ARTEFACTS;
const settingsFile = path.join(process.env.HOME, '.config', 'Zelto.settings');
const limits = { timeout: 60_000 };
const dropTarget = process.env.ZELTO_DROP_TARGET;
const closeWindowScript = path.join(path.dirname(new URL(import.meta.url).pathname), 'close_window.py');

let browser;

// The program's windows and files take their time: 20 s unless said otherwise.
const waitLong = (what, check, ms = 20_000) => waitFor(what, check, ms);

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
}

// Starts the program and opens its panel; { child, page, call, problems, output }.
async function start(env = process.env) {
  await rm(urlFile, { force: true });
  const child = spawn(app, [], { stdio: ['ignore', 'ignore', 'pipe'], env });
  const output = [];
  child.stderr.on('data', (d) => output.push(d.toString()));
  const url = await readStartUrl();
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__JUCE__ && window.__JUCE__.backend);
  await page.evaluate(() => {
    let next = 900000;
    const waiting = new Map();
    window.__JUCE__.backend.addEventListener('__juce__complete', ({ promiseId, result }) => {
      const resolve = waiting.get(promiseId);
      waiting.delete(promiseId);
      if (resolve) resolve(result);
    });
    window.appCall = (name, params) => new Promise((resolve) => {
      const resultId = next++;
      waiting.set(resultId, resolve);
      window.__JUCE__.backend.emitEvent('__juce__invoke', { name, params, resultId });
    });
  });
  const call = (name, ...params) => page.evaluate(([n, p]) => window.appCall(n, p), [name, params]);
  return { child, page, call, problems, output };
}

// After a quit: no page error, and the program hit none of JUCE's assertions.
function assertCleanRun(session) {
  assert.deepEqual(session.problems, []);
  const assertions = session.output.join('').split('\n').filter((line) => line.includes('JUCE Assertion failure'));
  assert.deepEqual(assertions, []);
}

async function quitBySignal(session, signal = 'SIGTERM') {
  await session.page.close();
  session.child.kill(signal);
  const code = await Promise.race([exited(session.child), sleep(15_000).then(() => 'hung')]);
  assert.equal(code, 0, `the application exits with status 0 after ${signal}`);
  assertCleanRun(session);
}

// A window's place on the screen: { id, x, y, width, height }.
async function geometry(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]).catch(() => ({ stdout: '' }));
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return { id, x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// The application's main window: { id, x, y, width, height } on the screen.
async function mainWindow() {
  return waitLong('the main window', async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Zelto$']).catch(() => ({ stdout: '' }));
    for (const id of stdout.trim().split('\n').filter(Boolean)) {
      const g = await geometry(id);
      if (g.width >= 500) return g;
    }
    return null;
  });
}

// Whether a window shows more than one flat colour (what a window shows before its content paints).
async function painted({ x, y, width, height }) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-colorspace', 'gray',
    '-format', '%[fx:standard_deviation]', 'info:']);
  return Number(stdout) > 0.01;
}

// A digest of the screen's pixels in a box around a point.
async function screenDigest([x, y], width = 160, height = 24) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x - width / 2}+${y - height / 2}`,
    '-format', '%#', 'info:']);
  return stdout.trim();
}

// The digest around a point once the screen there has settled (three looks in a row alike), and
// other than `unlike` when that is given.
async function settledDigest(what, point, unlike = null) {
  const looks = [];
  return waitLong(what, async () => {
    looks.push(await screenDigest(point));
    const last = looks.slice(-3);
    return last.length === 3 && last.every((d) => d === last[0]) && last[0] !== unlike && last[0];
  });
}

// Where a control of the application's own panel is on the screen: the test's page, laid out at the
// window's size, shows the same layout.
async function screenPoint(session, window, selector) {
  await session.page.setViewportSize({ width: window.width, height: window.height });
  const box = await session.page.locator(selector).boundingBox();
  return [Math.round(window.x + box.x + box.width / 2), Math.round(window.y + box.y + box.height / 2)];
}

// The brightness of one screen pixel, in per cent.
async function brightnessAt([x, y]) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-colorspace', 'gray', 'txt:-']);
  const value = /gray\((\d+(?:\.\d+)?)%\)/.exec(stdout);
  assert.ok(value, stdout);
  return Number(value[1]);
}

// The close button of the window's title bar, as a window manager sends it (there is none under Xvfb).
async function quitByCloseButton(session) {
  await session.page.close();
  const { id } = await mainWindow();
  await run('python3', [closeWindowScript, id]);
  const code = await Promise.race([exited(session.child), sleep(15_000).then(() => 'hung')]);
  assert.equal(code, 0, 'the application exits with status 0 after its close button');
  assertCleanRun(session);
}

async function settings() {
  return readFile(settingsFile, 'utf8').catch(() => '');
}

function paramValue(state, id) {
  return state.params.find((p) => p.id === id).value;
}

// Visible windows with this exact title, as X window ids.
async function windowsNamed(title) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => ({ stdout: '' }));
  return stdout.trim().split('\n').filter(Boolean);
}

// What a state file carries: the parameters, the pattern, the kit, the note map and the view.
function engineState(state) {
  const { params, seq, kit, edited, gm, bpm, view } = state;
  return { params: params.map((p) => [p.id, p.value]), seq, kit, edited, gm, bpm, view };
}

async function topLevelZeltoWindows() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  return stdout.split('\n').filter((line) => line.includes('"Zelto"')).length;
}

before(async () => {
  assert.ok(app && urlFile, 'ZELTO_APP and ZELTO_PANEL_URL_FILE come from run_standalone.sh');
  assert.ok(dropTarget, 'ZELTO_DROP_TARGET names the drop target program (tests/browser/CMakeLists.txt)');
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
});

test('one instance: a second start opens no window and exits at once', limits, async () => {
  const first = await start();
  try {
    assert.equal(await waitLong('the main window', async () => (await topLevelZeltoWindows()) || null), 1);
    const second = spawn(app, [], { stdio: 'ignore' });
    const code = await Promise.race([exited(second), sleep(10_000).then(() => 'still running')]);
    assert.equal(code, 0);
    assert.equal(await topLevelZeltoWindows(), 1);
    if (artefacts) {
      await mkdir(artefacts, { recursive: true });
      await waitLong('the panel painted', async () => painted(await mainWindow()));
      await run('import', ['-window', 'root', path.join(artefacts, 'application-window.png')]);
    }
  } finally {
    await quitBySignal(first);
  }
});

test('start with last session on: pattern, sound, zoom and size come back', limits, async () => {
  const one = await start();
  await one.call('appAction', 'ui:{"startLast":true}');
  await one.call('setParam', 'volume', 0.25);
  await one.call('seqLane', 0, 0x1111, 0, 16, 3);
  await one.call('appAction', 'zoom:1.25');
  await waitLong('the new zoom', async () => (await one.call('getState')).zoom === 1.25);
  await quitByCloseButton(one);
  assert.match(await settings(), /name="filterState"/);

  const two = await start();
  try {
    const state = await two.call('getState');
    assert.ok(Math.abs(paramValue(state, 'volume') - 32 / 127) < 1e-6);
    assert.equal(state.seq.lo[0], 0x1111);
    assert.equal(state.zoom, 1.25);
  } finally {
    await quitBySignal(two);
  }
});

test('start with last session off: defaults at the last window size', limits, async () => {
  const one = await start();
  await one.call('setParam', 'volume', 0.25);
  await one.call('appAction', 'zoom:0.75');
  await waitLong('the new zoom', async () => (await one.call('getState')).zoom === 0.75);
  await one.call('appAction', 'ui:{"startLast":false}');
  // dropped at once, not only at quit
  await waitLong('filterState removed', async () => !/name="filterState"/.test(await settings()));
  await quitBySignal(one);
  assert.doesNotMatch(await settings(), /name="filterState"/);

  const two = await start();
  try {
    const state = await two.call('getState');
    const volume = state.params.find((p) => p.id === 'volume');
    assert.equal(volume.value, volume.def);
    assert.equal(state.seq.lo[0], 0);
    assert.equal(state.zoom, 0.75);
    assert.equal(state.ui.startLast, false);
    assert.equal(state.standalone, true);
    // turned back on: the state is stored at once, not only at quit
    await two.call('appAction', 'ui:{"startLast":true}');
    await waitLong('filterState stored', async () => /name="filterState"/.test(await settings()));
  } finally {
    await two.call('appAction', 'ui:{"startLast":true}');
    await quitBySignal(two);
  }
});

// The audio setup saved on disk gets a mark the application never writes, so the mark's going shows
// that the window stored the setup.
async function markSavedAudioSetup() {
  const text = await settings();
  assert.match(text, /<DEVICESETUP /);
  await writeFile(settingsFile, text.replace(/<DEVICESETUP (markedBy="test" )?/, '<DEVICESETUP markedBy="test" '));
}

for (const [how, close] of [
  ['Escape', async (id) => {
    await run('xdotool', ['windowfocus', '--sync', id]);
    await run('xdotool', ['key', '--clearmodifiers', 'Escape']);
  }],
  // as a window manager sends it for the title bar's close button
  ['its close button', (id) => run('python3', [closeWindowScript, id])],
]) {
  test(`the audio settings window: one at a time; ${how} stores the setup and closes it`, limits, async () => {
    await markSavedAudioSetup();
    const session = await start();
    try {
      const settingsWindows = () => windowsNamed('Audio/MIDI Settings');
      await session.call('appAction', 'audio');
      // it may be replaced once while it settles: wait until it is steady
      let ids = await waitLong('the settings window', async () => {
        const now = await settingsWindows();
        await sleep(300); // the same window 300 ms later
        const then = await settingsWindows();
        return now.length === 1 && then.join() === now.join() ? now : null;
      });
      await session.call('appAction', 'audio');
      await sleep(500); // time for a second window, which must not come
      assert.deepEqual(await settingsWindows(), ids, 'a second "audio" only brings it to the front');
      assert.match(await settings(), /markedBy="test"/, 'nothing stored while it is open');
      if (artefacts && how === 'Escape')
        await run('import', ['-window', 'root', path.join(artefacts, 'application-audio-settings.png')]);

      await close(ids[0]);
      await waitLong('the settings window closes', async () => (await settingsWindows()).length === 0);
      await waitLong('the setup stored', async () => {
        const text = await settings();
        return /name="audioSetup"/.test(text) && !/markedBy="test"/.test(text);
      });
    } finally {
      await quitBySignal(session);
    }
  });
}

test('state files: one saved loads into a fresh start; a damaged one is refused with the alert', limits, async () => {
  const saved = path.join(process.env.ZELTO_DIALOG_DIR, 'groove.zeltostate');
  const one = await start();
  let before;
  try {
    await one.call('appAction', 'ui:{"startLast":false}');
    await one.call('setParam', 'volume', 0.25);
    await one.call('setParam', 'bd_tune', 0.8);
    await one.call('seqLane', 0, 0x1111, 0, 16, 3);
    before = engineState(await one.call('getState'));
    await answerNextDialog(saved);
    await one.call('appAction', 'save');
    await waitLong('the state file', async () => (await stat(saved).catch(() => null))?.size > 0);
  } finally {
    await quitBySignal(one);
  }

  const two = await start();
  try {
    assert.notDeepEqual(engineState(await two.call('getState')), before, 'a fresh start has the defaults');
    // the application's own panel, step 1 of the bass drum: dark before, lit once the state is in
    const step = await screenPoint(two, await mainWindow(), '.grid .lane[data-v="0"] .step[data-i="0"]');
    await waitLong('the panel painted', async () => (await brightnessAt(step)) < 35);
    await answerNextDialog(saved);
    await two.call('appAction', 'load');
    await waitLong('the state loaded', async () => (await two.call('getState')).seq.lo[0] === 0x1111);
    assert.deepEqual(engineState(await two.call('getState')), before);
    await waitLong('the panel shows the loaded pattern', async () => (await brightnessAt(step)) > 50);
    // the load dialog offered the file saved last, in its folder
    const dialogs = await dialogsShown();
    const [saveDialog, loadDialog] = dialogs.slice(-2);
    assert.ok(saveDialog.args.includes('--save'));
    assert.ok(loadDialog.args.includes('--filename=groove.zeltostate'), loadDialog.args.join(' '));
    assert.equal(loadDialog.cwd, process.env.ZELTO_DIALOG_DIR);

    for (const [name, bytes] of [
      ['damaged.zeltostate', Buffer.from('VC2!\x10\x00\x00\x00<?xml version="1.0"?><ZEL')],
      ['empty.zeltostate', Buffer.alloc(0)],
      ['noise.zeltostate', Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919) & 0xff))],
    ]) {
      const damaged = path.join(process.env.ZELTO_DIALOG_DIR, name);
      await writeFile(damaged, bytes);
      await answerNextDialog(damaged);
      await two.call('appAction', 'load');
      const alert = await waitLong(`the alert for ${name}`, async () => (await windowsNamed('Error whilst loading'))[0]);
      if (artefacts && name === 'damaged.zeltostate') {
        await waitLong('the alert painted', async () => painted(await geometry(alert)));
        await run('import', ['-window', 'root', path.join(artefacts, 'application-damaged-state.png')]);
      }
      assert.deepEqual(engineState(await two.call('getState')), before, `${name} changes nothing`);
      await run('python3', [closeWindowScript, alert]);
      await waitLong('the alert closes', async () => (await windowsNamed('Error whilst loading')).length === 0);
    }

    // a cancelled dialog changes nothing and says nothing
    await two.call('appAction', 'load');
    await waitLong('the dialog', async () => (await dialogsShown()).length === dialogs.length + 4);
    await sleep(500); // time for an alert, which must not come
    assert.equal((await windowsNamed('Error whilst loading')).length, 0);
    assert.deepEqual(engineState(await two.call('getState')), before);
    assert.ok(await dialogAnswered());
  } finally {
    await two.call('appAction', 'ui:{"startLast":true}');
    await quitBySignal(two);
  }
});

test('the pattern dragged out of the panel drops on another program as a MIDI file', limits, async () => {
  // a temporary folder of the program's own, where the file for the drag shows up
  const temp = await mkdtemp(path.join(tmpdir(), 'zelto-drag-'));
  const dragFile = async () => {
    const found = (await readdir(temp, { recursive: true }).catch(() => [])).find((f) => f.endsWith('.mid'));
    return found && path.join(temp, found);
  };
  const session = await start({ ...process.env, TMPDIR: temp });
  let target;
  try {
    await session.call('seqLane', 0, 0x1111, 0, 16, 3);
    await session.call('appAction', 'zoom:0.5');
    const window = await waitLong('the window at zoom 0.5', async () => {
      const w = await mainWindow();
      return w.width === 576 ? w : null;
    });
    const fileButton = await screenPoint(session, window, 'button[aria-label^="File"]');
    await session.page.click('button[aria-label^="File"]');
    const handle = await screenPoint(session, window, '.drag-midi');

    // a window that takes file drops, beside the application's
    const [tx, ty] = window.y + window.height + 90 <= 800 ? [window.x, window.y + window.height + 20]
      : [Math.min(window.x + window.width + 20, 1280 - 300), window.y];
    target = spawn(dropTarget, [tx, ty, 300, 60].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = [];
    target.stdout.on('data', (d) => lines.push(...d.toString().split('\n').filter(Boolean)));
    await waitLong('the drop target on the screen', async () => lines.includes('ready'));

    // open the file menu in the application's panel, press on the handle, drag to the target, let go
    const menuClosed = await settledDigest('the application\'s panel drawn at zoom 0.5', handle);
    await run('xdotool', ['mousemove', ...fileButton.map(String), 'click', '1']);
    await settledDigest('the file menu open in the application', handle, menuClosed);
    // a press lost on a loaded machine is let go and made again (the menu reopened if it closed)
    let written = null;
    for (let attempt = 1; attempt <= 3 && !written; ++attempt) {
      await run('xdotool', ['mousemove', ...handle.map(String), 'mousedown', '1']);
      written = await waitLong('the pattern written for the drag', dragFile).catch(() => null);
      if (written) break;
      await run('xdotool', ['mouseup', '1']);
      if (await screenDigest(handle) === menuClosed) {
        await run('xdotool', ['mousemove', ...fileButton.map(String), 'click', '1']);
        await settledDigest('the file menu open again in the application', handle, menuClosed);
      }
    }
    assert.ok(written, 'the pattern written for the drag, after three presses on the handle');
    const [ex, ey] = [tx + 150, ty + 30];
    for (let i = 1; i <= 8; ++i)
      await run('xdotool', ['mousemove', String(Math.round(handle[0] + (ex - handle[0]) * i / 8)), String(Math.round(handle[1] + (ey - handle[1]) * i / 8))]);
    // the drag begins in the web view's own process once it has the file: moves over the target
    // until the target sees the drag
    let nudge = 0;
    await waitLong('the drag over the target', async () => {
      if (lines.includes('over')) return true;
      await run('xdotool', ['mousemove', String(ex + (++nudge % 2) * 3), String(ey)]);
      return false;
    }, 10_000);
    await run('xdotool', ['mouseup', '1']);
    const drop = await waitLong('the drop', async () => lines.find((l) => l.startsWith('drop ')), 10_000);
    const dropped = fileURLToPath(drop.slice(5));
    assert.match(dropped, /\.mid$/);
    assert.equal((await readFile(dropped)).subarray(0, 4).toString('latin1'), 'MThd');
    // what it carries: the pattern, read back as a MIDI import reads it
    await answerNextDialog(dropped);
    const reply = await session.call('exchange', 'midiImport');
    assert.match(reply.seq.lanes[0], /^1000100010001000/);
    assert.ok(reply.seq.lanes.slice(1).every((lane) => !/[12]/.test(lane)));
  } finally {
    target?.kill();
    await session.call('appAction', 'zoom:1');
    await quitBySignal(session);
    await rm(temp, { recursive: true, force: true });
  }
});

test('with no sound output it still starts, shows the panel and says so', limits, async () => {
  // the saved setup names JACK; a server of that name does not exist and may not be started
  const session = await start({ ...process.env, JACK_DEFAULT_SERVER: `${process.env.JACK_DEFAULT_SERVER}-not-started`,
    JACK_NO_START_SERVER: '1' });
  try {
    const state = await session.call('getState');
    assert.equal(state.params.length, 149);
    assert.match(state.audio, /^No audio output/);
    await session.page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.match(await session.page.textContent('body'), /No audio output/);
  } finally {
    await quitBySignal(session);
  }
});

test('size commands through the bridge resize the window', limits, async () => {
  const session = await start();
  try {
    for (const [command, zoom, width, height] of [['size:100', 0.5, 576, 360], ['size:5000', 2, 2304, 1440],
      ['size:1000', 1000 / 1152, 1000, 625], ['zoom:1', 1, 1152, 720]]) {
      await session.call('appAction', command);
      await waitLong(command, async () => Math.abs((await session.call('getState')).zoom - zoom) < 1e-9, 10_000);
      // the window itself, larger than this screen or not
      await waitLong(`${command}: ${width} × ${height}`, async () => {
        const w = await mainWindow();
        return w.width === width && w.height === height;
      }, 10_000);
    }
  } finally {
    await quitBySignal(session);
  }
});

