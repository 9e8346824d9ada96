// The bridge shim in a sandbox: a fake WebSocket the test drives by hand, fake timers that record
// the reconnect delays, and the page wrapper (juce.js) on top where a page's view matters.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const root = fileURLToPath(new URL("../../../", import.meta.url));
const shimSource = readFileSync(root + "panel/shim/juce-bridge.js", "utf8");
const wrapperSource = readFileSync(root + "panel/page/juce.js", "utf8");

const FUNCTIONS = [
  "panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes", "seqSolos",
  "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery", "rhythmLanes",
  "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits", "exchange", "dragMidi",
  "update", "audition",
];

// Objects made inside the sandbox have its own prototypes; compare them as plain data.
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));

function makePage({ host = "127.0.0.1:40123", search = "?token=0a1b2c&ui=%7B%7D", wrapper = false } = {}) {
  const sockets = [];
  const timers = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(text) {
      if (this.readyState === 0)
        throw new Error("InvalidStateError");
      if (this.readyState === 1)
        this.sent.push(text);
    }
    // Driven by the test, as the browser would.
    open() {
      this.readyState = 1;
      this.onopen?.({});
    }
    receive(object) {
      this.onmessage?.({ data: typeof object === "string" ? object : JSON.stringify(object) });
    }
    drop() {
      this.readyState = 3;
      this.onclose?.({});
    }
  }
  const sandbox = {
    location: { host, search },
    WebSocket: FakeSocket,
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    console: { error: () => {}, warn: () => {} },
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(shimSource, sandbox, { filename: "juce-bridge.js" });
  if (wrapper)
    vm.runInContext(wrapperSource, sandbox, { filename: "juce.js" });

  const page = {
    sandbox,
    juce: sandbox.__JUCE__,
    sockets,
    timers,
    get socket() { return sockets[sockets.length - 1]; },
    // Runs the reconnect timer the shim set last; returns its delay.
    fireTimer() {
      const t = timers.shift();
      assert.ok(t, "a reconnect is scheduled");
      t.fn();
      return t.ms;
    },
    sentFrames(socket = page.socket) { return socket.sent.map((s) => JSON.parse(s)); },
    listen(eventId) {
      const got = [];
      page.juce.backend.addEventListener(eventId, (p) => got.push(plain(p)));
      return got;
    },
  };
  return page;
}

test("announces the 25 native functions in order and the platform", () => {
  const { juce } = makePage();
  assert.deepEqual([...juce.initialisationData.__juce__functions], FUNCTIONS);
  assert.deepEqual([...juce.initialisationData.__juce__platform], ["linux"]);
});

test("socket URL comes from the page's own address and token", () => {
  const cases = [
    { host: "127.0.0.1:40123", search: "?token=0a1b2c&ui=%7B%7D", url: "ws://127.0.0.1:40123/bridge?token=0a1b2c" },
    { host: "localhost:5000", search: "?ui=%7B%22a%22%3A1%7D&token=ff00", url: "ws://localhost:5000/bridge?token=ff00" },
    { host: "127.0.0.1:1", search: "", url: "ws://127.0.0.1:1/bridge?token=" },
  ];
  for (const c of cases) {
    const page = makePage(c);
    assert.equal(page.sockets.length, 1, "connects at once");
    assert.equal(page.socket.url, c.url);
  }
});

test("messages emitted before the socket opens are sent on open, in order", () => {
  const page = makePage();
  const { backend } = page.juce;
  backend.emitEvent("a", { n: 1 });
  page.juce.postMessage(JSON.stringify({ eventId: "b", payload: { n: 2 } }));
  backend.emitEvent("c", [3]);
  assert.deepEqual(page.socket.sent, []);
  page.socket.open();
  assert.deepEqual(page.sentFrames(), [
    { eventId: "a", payload: { n: 1 } },
    { eventId: "b", payload: { n: 2 } },
    { eventId: "c", payload: [3] },
  ]);
  backend.emitEvent("d", "x");
  assert.deepEqual(page.sentFrames().at(-1), { eventId: "d", payload: "x" }, "sent at once when open");
});

test("the queue keeps the newest 1000 messages; a call pushed out completes with null", () => {
  const page = makePage();
  const completions = page.listen("__juce__complete");
  page.juce.backend.emitEvent("__juce__invoke", { name: "kits", params: [], resultId: 77 });
  for (let i = 1; i < 1005; ++i)
    page.juce.backend.emitEvent("n", i);
  assert.deepEqual(completions, [{ promiseId: 77, result: null }]);
  page.socket.open();
  const sent = page.sentFrames().map((f) => f.payload);
  assert.equal(sent.length, 1000);
  assert.equal(sent[0], 5);
  assert.equal(sent.at(-1), 1004);
});

test("calls lost to a dropped socket complete with null; answered and unsent ones do not", () => {
  const page = makePage();
  const completions = page.listen("__juce__complete");
  const { backend } = page.juce;
  page.socket.open();
  backend.emitEvent("__juce__invoke", { name: "getState", params: [], resultId: 1 });
  backend.emitEvent("__juce__invoke", { name: "kits", params: [], resultId: 2 });
  page.juce.postMessage(JSON.stringify({ eventId: "__juce__invoke", payload: { name: "update", params: [], resultId: 3 } }));
  page.socket.receive({ eventId: "__juce__complete", payload: { promiseId: 2, result: { ok: true } } });
  assert.deepEqual(completions, [{ promiseId: 2, result: { ok: true } }]);

  page.socket.drop();
  backend.emitEvent("__juce__invoke", { name: "audition", params: [4], resultId: 4 }); // while down
  assert.deepEqual(completions.slice(1).sort((a, b) => a.promiseId - b.promiseId), [
    { promiseId: 1, result: null },
    { promiseId: 3, result: null },
  ]);

  page.fireTimer();
  page.socket.open();
  assert.deepEqual(page.sentFrames(), [{ eventId: "__juce__invoke", payload: { name: "audition", params: [4], resultId: 4 } }],
    "the queued call goes out on the next connection");
  page.socket.drop();
  assert.deepEqual(completions.at(-1), { promiseId: 4, result: null });
  assert.equal(completions.length, 4, "each lost call settles exactly once");
});

test("a socket that never opens settles nothing and keeps the queue", () => {
  const page = makePage();
  const completions = page.listen("__juce__complete");
  page.juce.backend.emitEvent("__juce__invoke", { name: "getState", params: [], resultId: 7 });
  page.socket.drop();
  assert.deepEqual(completions, []);
  page.fireTimer();
  page.socket.open();
  assert.equal(page.sentFrames()[0].payload.resultId, 7);
});

test("reconnect backs off 25, 50, 100, 200, then 250 ms, and starts over after an open", () => {
  const page = makePage();
  const delays = [];
  for (let i = 0; i < 7; ++i) {
    page.socket.drop();
    assert.equal(page.timers.length, 1, "exactly one reconnect scheduled per close");
    delays.push(page.fireTimer());
  }
  assert.deepEqual(delays, [25, 50, 100, 200, 250, 250, 250]);
  assert.equal(page.sockets.length, 8, "each timer makes a new socket");

  page.socket.open();
  page.socket.drop();
  assert.equal(page.fireTimer(), 25);
  page.socket.drop();
  assert.equal(page.fireTimer(), 50);
});

test("a WebSocket constructor that throws is retried like a close", () => {
  const page = makePage();
  const Real = page.sandbox.WebSocket;
  page.sandbox.WebSocket = function () { throw new Error("SecurityError"); };
  page.socket.drop();
  assert.equal(page.fireTimer(), 25);
  page.sandbox.WebSocket = Real;
  assert.equal(page.fireTimer(), 50);
  assert.equal(page.sockets.length, 2);
});

test("__zelto__reconnected fires after each reconnect, never on the first open", () => {
  const page = makePage();
  const seen = page.listen("__zelto__reconnected");
  page.socket.open();
  assert.deepEqual(seen, []);
  page.socket.drop();
  page.fireTimer();
  page.socket.drop(); // a failed attempt is no reconnect
  page.fireTimer();
  assert.deepEqual(seen, []);
  page.socket.open();
  assert.deepEqual(seen, [{}]);
  page.socket.drop();
  page.fireTimer();
  page.socket.open();
  assert.equal(seen.length, 2);
});

test("listeners: handles are [eventId, id], removal stops only that listener", () => {
  const page = makePage();
  const { backend } = page.juce;
  const a = [], b = [], other = [];
  const ha = backend.addEventListener("tick", (p) => a.push(plain(p)));
  const hb = backend.addEventListener("tick", (p) => b.push(plain(p)));
  backend.addEventListener("kits", (p) => other.push(plain(p)));
  assert.ok(Array.isArray(ha) && ha.length === 2);
  assert.equal(ha[0], "tick");
  assert.equal(hb[0], "tick");
  assert.notEqual(ha[1], hb[1]);

  page.socket.open();
  page.socket.receive({ eventId: "tick", payload: { tick: 1 } });
  backend.removeEventListener(ha);
  page.socket.receive({ eventId: "tick", payload: { tick: 2 } });
  backend.removeEventListener(["tick", 999]); // unknown handle: harmless
  backend.removeEventListener(["nothing", 0]);
  assert.deepEqual(a, [{ tick: 1 }]);
  assert.deepEqual(b, [{ tick: 1 }, { tick: 2 }]);
  assert.deepEqual(other, []);
});

test("emitByBackend hands listeners the parsed payload", () => {
  const page = makePage();
  const got = page.listen("tick");
  page.juce.backend.emitByBackend("tick", '{"pos":[1,2],"playing":true}');
  page.juce.backend.emitByBackend("tick", "42");
  assert.deepEqual(got, [{ pos: [1, 2], playing: true }, 42]);
});

test("bad incoming frames are ignored and a throwing listener does not stop the others", () => {
  const page = makePage();
  const got = [];
  page.juce.backend.addEventListener("tick", () => { throw new Error("page bug"); });
  page.juce.backend.addEventListener("tick", (p) => got.push(plain(p)));
  page.socket.open();
  for (const bad of ["not json", "null", "[1,2]", '{"payload":1}', '{"eventId":5,"payload":1}'])
    page.socket.receive(bad);
  page.socket.receive({ eventId: "tick", payload: { tick: 9 } });
  assert.deepEqual(got, [{ tick: 9 }]);
});

test("the page wrapper: getNativeFunction resolves with the answer, or with null when the socket drops", async () => {
  const page = makePage({ wrapper: true });
  const { Juce } = page.sandbox;
  const getState = Juce.getNativeFunction("getState");
  const audition = Juce.getNativeFunction("audition");

  const first = getState();
  const second = audition(3, "x");
  page.socket.open();
  const calls = page.sentFrames();
  assert.deepEqual(calls.map((c) => [c.eventId, c.payload.name, c.payload.params]), [
    ["__juce__invoke", "getState", []],
    ["__juce__invoke", "audition", [3, "x"]],
  ]);
  assert.notEqual(calls[0].payload.resultId, calls[1].payload.resultId);

  page.socket.receive({ eventId: "__juce__complete", payload: { promiseId: calls[0].payload.resultId, result: { params: [] } } });
  assert.deepEqual(plain(await first), { params: [] });
  page.socket.drop();
  assert.equal(await second, null);
});
