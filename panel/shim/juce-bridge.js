// window.__JUCE__ as a JUCE 8 web view defines it, carried over the editor's loopback WebSocket.
// The page is written only against that contract; this script makes it work in any browser that
// opens the editor's URL. One frame per message both ways: {"eventId": ..., "payload": ...}.
// Runs before the page's own scripts. Touches globals only through globalThis so tests can load it
// in a sandbox with their own window, location and WebSocket.
(function (g) {
  "use strict";

  var FUNCTIONS = [
    "panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes", "seqSolos",
    "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery", "rhythmLanes",
    "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits", "exchange", "dragMidi",
    "update", "audition"
  ];
  var INVOKE = "__juce__invoke";
  var COMPLETE = "__juce__complete";
  var RECONNECTED = "__zelto__reconnected";
  var MAX_QUEUED = 1000;
  var RETRY_MS = [25, 50, 100, 200, 250];
  var OPEN = 1;

  var win = g.window || g;

  // eventId -> Map(listenerId -> fn); ids count per event, as in JUCE.
  var events = new Map();

  function report(error) {
    var c = g.console;
    if (c && typeof c.error === "function")
      c.error(error);
  }

  function dispatch(eventId, payload) {
    var list = events.get(eventId);
    if (!list)
      return;
    // A copy, so a listener that removes itself or adds another does not disturb this round.
    Array.from(list.fns.values()).forEach(function (fn) {
      try {
        fn(payload);
      } catch (e) {
        report(e); // one faulty listener must not starve the others
      }
    });
  }

  // Frames waiting for an open socket: {text, callId}. callId is set for calls.
  var queue = [];
  // Calls sent on the current socket and not answered yet, by result id as text.
  var unanswered = new Map();
  var socket = null;
  var everOpened = false;
  var retries = 0;

  function callIdOf(text) {
    try {
      var m = JSON.parse(text);
      if (m && m.eventId === INVOKE && m.payload && m.payload.resultId !== undefined)
        return m.payload.resultId;
    } catch (e) { /* not ours to judge; the server drops bad frames */ }
    return undefined;
  }

  function flush() {
    while (queue.length > 0 && socket && socket.readyState === OPEN) {
      var item = queue[0];
      try {
        socket.send(item.text);
      } catch (e) {
        return; // stays first in line for the next connection
      }
      queue.shift();
      if (item.callId !== undefined)
        unanswered.set(String(item.callId), item.callId);
    }
  }

  function post(text, callId) {
    queue.push({ text: text, callId: callId });
    if (queue.length > MAX_QUEUED) {
      // A call pushed out of the queue will never be answered either.
      queue.splice(0, queue.length - MAX_QUEUED).forEach(function (item) {
        if (item.callId !== undefined)
          dispatch(COMPLETE, { promiseId: item.callId, result: null });
      });
    }
    flush();
  }

  function tokenFromLocation() {
    var loc = g.location || (win && win.location);
    var search = (loc && loc.search) || "";
    var parts = search.replace(/^\?/, "").split("&");
    for (var i = 0; i < parts.length; ++i)
      if (parts[i].indexOf("token=") === 0)
        return parts[i].substring(6); // passed on exactly as the server wrote it
    return "";
  }

  function socketUrl() {
    var loc = g.location || (win && win.location);
    return "ws://" + ((loc && loc.host) || "") + "/bridge?token=" + tokenFromLocation();
  }

  function onFrame(event) {
    var m;
    try {
      m = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!m || typeof m !== "object" || typeof m.eventId !== "string")
      return;
    if (m.eventId === COMPLETE && m.payload && m.payload.promiseId !== undefined)
      unanswered.delete(String(m.payload.promiseId));
    dispatch(m.eventId, m.payload);
  }

  function onClosed(ws) {
    if (ws !== socket)
      return;
    socket = null;
    // The answers to these will never come: settle them so no page promise waits forever.
    var lost = Array.from(unanswered.values());
    unanswered.clear();
    lost.forEach(function (id) {
      dispatch(COMPLETE, { promiseId: id, result: null });
    });
    retryLater();
  }

  function retryLater() {
    var delay = RETRY_MS[Math.min(retries, RETRY_MS.length - 1)];
    ++retries;
    g.setTimeout(connect, delay);
  }

  function connect() {
    var ws;
    try {
      ws = new g.WebSocket(socketUrl());
    } catch (e) {
      socket = null;
      retryLater();
      return;
    }
    socket = ws;
    ws.onopen = function () {
      if (ws !== socket)
        return;
      retries = 0;
      var again = everOpened;
      everOpened = true;
      flush();
      if (again)
        dispatch(RECONNECTED, {});
    };
    ws.onmessage = function (event) {
      if (ws === socket)
        onFrame(event);
    };
    ws.onclose = function () {
      onClosed(ws);
    };
  }

  var backend = {
    addEventListener: function (eventId, fn) {
      var list = events.get(eventId);
      if (!list) {
        list = { next: 0, fns: new Map() };
        events.set(eventId, list);
      }
      var id = list.next++;
      list.fns.set(id, fn);
      return [eventId, id];
    },
    removeEventListener: function (handle) {
      if (!Array.isArray(handle))
        return;
      var list = events.get(handle[0]);
      if (list)
        list.fns.delete(handle[1]);
    },
    emitEvent: function (eventId, object) {
      var text = JSON.stringify({ eventId: eventId, payload: object });
      post(text, eventId === INVOKE && object ? object.resultId : undefined);
    },
    emitByBackend: function (eventId, payloadText) {
      dispatch(eventId, JSON.parse(payloadText));
    }
  };

  win.__JUCE__ = {
    initialisationData: {
      __juce__functions: FUNCTIONS.slice(),
      __juce__platform: ["linux"]
    },
    backend: backend,
    postMessage: function (text) {
      text = String(text);
      post(text, callIdOf(text));
    }
  };

  connect();
})(globalThis);
