// The page's mirror of the plug-in: the snapshot as getState gives it, with ticks folded in once per
// animation frame. Controls subscribe to what they show and redraw when it changes.
(function (g) {
  "use strict";

  var L = g.ZeltoLogic;

  var store = {
    params: {},       // id -> {id, name, value, def, options}
    order: [],        // ids in the processor's order
    lanes: [],        // 14 lanes (ZeltoLogic lane shape)
    seq: { bpm: 120, swing: 0.5, accent: 0.5, enabled: true, solos: 0, every: 0 },
    ui: {},
    kits: { cur: { src: "factory", name: "", edited: false }, factory: [], user: [] },
    standalone: true,
    separateOutputs: undefined,
    update: "",
    view: null,
    live: { playing: false, pos: [], fill: 0, fpos: -1, host: false, bpm: 120, peak: 0, hits: 0 },
    loaded: false
  };

  var listeners = {};   // topic -> [fn]
  var held = {};        // parameters the musician is dragging: ticks only echo older values of them
  var pendingTicks = [];
  var frameAsked = false;
  var frameHooks = [];  // called every frame while they answer true

  store.on = function (topic, fn) {
    (listeners[topic] = listeners[topic] || []).push(fn);
  };
  // How many listeners a topic has: a control rebound again and again must not add more.
  store.listenerCount = function (topic) {
    return (listeners[topic] || []).length;
  };
  store.emit = function (topic, detail) {
    (listeners[topic] || []).forEach(function (fn) {
      fn(detail);
    });
  };

  store.param = function (id) { return store.params[id]; };
  store.value = function (id) {
    var p = store.params[id];
    return p ? p.value : 0;
  };
  store.choice = function (id) {
    var p = store.params[id];
    return p && p.options ? L.choiceOf(p.value, p.options.length) : 0;
  };
  store.mutes = function () {
    var m = 0;
    L.VOICE_IDS.forEach(function (v, i) {
      if (store.value("mute_" + v) >= 0.5)
        m |= 1 << i;
    });
    return m;
  };

  // The page's own edits change the mirror at once; the plug-in's echo in a tick then changes nothing.
  store.setParamLocal = function (id, value) {
    var p = store.params[id];
    if (!p || p.value === value)
      return;
    p.value = value;
    store.emit("param:" + id, value);
    store.emit("param", id);
  };

  store.hold = function (id, on) {
    if (on)
      held[id] = true;
    else
      delete held[id];
  };

  store.applySnapshot = function (s) {
    if (!s || typeof s !== "object" || !Array.isArray(s.params))
      return false;
    store.order = [];
    s.params.forEach(function (p) {
      if (!p || typeof p.id !== "string")
        return;
      store.order.push(p.id);
      store.params[p.id] = { id: p.id, name: String(p.name || p.id), value: Number(p.value) || 0,
        def: Number(p.def) || 0, options: Array.isArray(p.options) ? p.options.map(String) : null };
    });
    var q = s.seq || {};
    store.lanes = L.VOICE_IDS.map(function (_, v) { return L.laneFromSeq(q, v); });
    store.seq = {
      bpm: Number(q.bpm) || 120, swing: Number(q.swing) || 0.5,
      accent: typeof q.accent === "number" ? q.accent : 0.5,
      enabled: q.enabled !== false, solos: (q.solos | 0) & 0x3fff, every: q.every | 0
    };
    store.live.playing = !!q.playing;
    store.ui = s.ui && typeof s.ui === "object" ? s.ui : {};
    if (s.kits && s.kits.cur)
      store.kits = s.kits;
    store.standalone = s.standalone !== false;
    store.separateOutputs = typeof s.separateOutputs === "boolean" ? s.separateOutputs : undefined;
    store.update = typeof s.update === "string" ? s.update : "";
    store.emit("snapshot", s);
    return true;
  };

  // Ticks collect here and are applied together on the next frame.
  store.pushTick = function (t) {
    pendingTicks.push(t);
    store.askFrame();
  };

  store.askFrame = function () {
    if (frameAsked)
      return;
    frameAsked = true;
    (g.requestAnimationFrame || function (fn) { return g.setTimeout(fn, 16); })(frame);
  };

  // fn(now) is called on every frame while it answers true.
  store.animate = function (fn) {
    if (frameHooks.indexOf(fn) < 0)
      frameHooks.push(fn);
    store.askFrame();
  };

  function frame(now) {
    frameAsked = false;
    if (pendingTicks.length)
      applyTicks(pendingTicks.splice(0));
    frameHooks = frameHooks.filter(function (fn) { return fn(now); });
    if (frameHooks.length)
      store.askFrame();
  }

  function applyTicks(ticks) {
    var live = store.live;
    var hits = 0, peak = 0, changed = {}, kit = null, upd = null;
    ticks.forEach(function (t) {
      hits |= t.hits | 0;
      if (t.peak > peak)
        peak = t.peak;
      if (t.params && typeof t.params === "object")
        Object.keys(t.params).forEach(function (id) { changed[id] = Number(t.params[id]); });
      if (t.kit && typeof t.kit === "object")
        kit = t.kit;
      if (typeof t.upd === "string")
        upd = t.upd;
    });
    var last = ticks[ticks.length - 1];
    live.playing = !!last.playing;
    live.pos = Array.isArray(last.pos) ? last.pos : [];
    live.fill = last.fill | 0;
    live.fpos = typeof last.fpos === "number" ? last.fpos : -1;
    live.host = !!last.host;
    if (typeof last.bpm === "number")
      live.bpm = last.bpm;
    if (typeof last.sq === "number")
      live.sq = last.sq;
    live.peak = peak;
    live.hits = hits;
    // An echo of the page's own value (within float precision) is kept quietly; a held parameter
    // only hears older values of itself.
    var ids = Object.keys(changed).filter(function (id) {
      var p = store.params[id];
      if (!p || held[id] || !isFinite(changed[id]))
        return false;
      if (L.sameValue(p.value, changed[id])) {
        p.value = changed[id];
        return false;
      }
      return true;
    });
    ids.forEach(function (id) {
      store.params[id].value = changed[id];
      store.emit("param:" + id, changed[id]);
    });
    if (ids.length)
      store.emit("params", ids);
    if (kit) {
      store.kits.cur = { src: String(kit.src || ""), name: String(kit.name || ""), edited: !!kit.edited };
      store.emit("kit");
      store.emit("kitTick", store.kits.cur);
    }
    if (upd !== null && upd !== store.update) {
      store.update = upd;
      store.emit("update");
    }
    store.emit("tick", live);
  }

  g.Store = store;
})(globalThis);
