// The panel: builds the regions from the controls, keeps the pattern and its undo history, and
// resynchronises with the plug-in when it loads, reconnects or learns that the state was replaced.
(function (g) {
  "use strict";

  var doc = g.document;
  var L = g.ZeltoLogic, S = g.Store, B = g.Bridge, C = g.Controls, M = g.Menu;
  var el = C.el, button = C.button;
  var THEMES = [["walnut", "Walnut"], ["phosphor", "Phosphor"], ["caps", "Caps"], ["departures", "Departures"]];
  var SIZES = [[864, "75%"], [1152, "100%"], [1440, "125%"], [1728, "150%"], [2304, "200%"]];
  var EVERY = [0, 2, 4, 8, 16];
  var VIEWS = [[16, 0, "1\u201316"], [16, 1, "17\u201332"], [16, 2, "33\u201348"], [16, 3, "49\u201364"],
    [32, 0, "1\u201332"], [32, 1, "33\u201364"], [64, 0, "1\u201364"]];

  var app = doc.getElementById("app");
  M.setLayer(app);
  var undo = new L.UndoStack(300);
  var selected = 0;
  var clipboard = null;
  var voiceNames = L.VOICE_IDS.map(function (id) { return id.toUpperCase(); });
  var short = L.VOICE_IDS.map(function (id) { return id.toUpperCase(); });

  // ---------------------------------------------------------------------------------------------
  // Size: the layout is always 1152 × 720 and scaled to the window.

  function fit() {
    var z = Math.min(g.innerWidth / 1152, g.innerHeight / 720);
    if (!(z > 0))
      z = 1;
    app.style.transform = "scale(" + z + ")";
    doc.documentElement.style.setProperty("--zoom", z);
    S.emit("redraw");
  }
  g.addEventListener("resize", fit);

  function setTheme(name, store) {
    if (!THEMES.some(function (t) { return t[0] === name; }))
      name = "walnut";
    doc.documentElement.dataset.theme = name;
    if (store) {
      S.ui.iface = name;
      B.appAction("ui:" + JSON.stringify({ iface: name }));
    }
    // the canvases follow the new colours through the observer of data-theme below
  }

  // ---------------------------------------------------------------------------------------------
  // Pattern edits: every change of a lane goes through here, to the plug-in and onto the undo stack.

  var laneWrites = 0;
  function writeLane(v, lane) {
    S.lanes[v] = lane;
    ++laneWrites;
    B.seqLane.apply(null, L.laneArgs(v, lane));
    grid.drawLane(v);
    if (v === selected)
      fillRow.draw();
    laneMenuRefresh(v);
  }

  // Writes the lanes that differ. A lane whose length or rate changed while playing has left the
  // others' phase: one re-anchor lines them all up again.
  function writeLanes(list) {
    var moved = false;
    list.forEach(function (c) {
      var was = S.lanes[c.voice];
      if (L.sameLane(was, c.lane))
        return;
      moved = moved || L.timingChanged(was, c.lane);
      writeLane(c.voice, c.lane);
    });
    if (moved && S.live.playing)
      B.seqAnchor();
  }

  // state: {before, after} of what else the edit changes (see applyState), or nothing.
  function editLanes(list, key, state) {
    var changes = list.map(function (c) { return { voice: c.voice, before: S.lanes[c.voice], after: c.lane }; });
    writeLanes(list);
    if (undo.push(changes, key, state))
      list.forEach(function (c) { clearInexact(c.voice); });
    showUndo();
  }

  function editLane(v, lane, key) {
    editLanes([{ voice: v, lane: lane }], key);
  }

  // The rest of an undone or redone edit: the tempo a MIDI import set, the preset rhythm that
  // "to lanes" turned off.
  function applyState(st) {
    if (!st)
      return;
    if (typeof st.bpm === "number")
      writeBpm(st.bpm);
    if (typeof st.rhyMode === "number")
      C.setParamOnce("rhy_mode", st.rhyMode);
  }

  var inexact = 0;
  function clearInexact(v) {
    if ((inexact >> v) & 1) {
      inexact &= ~(1 << v);
      grid.markInexact(inexact);
    }
  }

  function undoRedo(redo) {
    var list = redo ? undo.redo() : undo.undo();
    if (!list)
      return;
    writeLanes(list);
    applyState(list.state);
    showUndo();
    M.status((redo ? "Redone: " : "Undone: ") + list.map(function (c) { return short[c.voice]; }).join(" "));
  }

  // ---------------------------------------------------------------------------------------------
  // Top bar

  var top = el("header", "top");
  var brand = el("div", "brand", "ZELTO");
  top.appendChild(brand);

  // Kits
  var kitBox = el("div", "group kit");
  var kitSelect = el("select", "kit-select");
  kitSelect.setAttribute("aria-label", "Kit");
  var kitEdited = el("span", "edited", "\u25cf");
  kitEdited.title = "Edited since it was loaded";
  kitEdited.setAttribute("aria-hidden", "true"); // the list's own label says "edited"
  var kitPrev = button("\u25c0", "Previous kit", function () { kitCommand(["step", -1]); }, "btn icon");
  var kitNext = button("\u25b6", "Next kit", function () { kitCommand(["step", 1]); }, "btn icon");
  var kitMore = button("\u22ef", "Kit commands: save, save as, delete, export, import", kitMenu, "btn icon");
  kitMore.setAttribute("aria-haspopup", "menu");
  var kitLabel = el("span", "group-label", "KIT");
  kitBox.appendChild(kitLabel);
  kitBox.appendChild(kitPrev);
  var kitWrap = el("div", "kit-wrap");
  kitWrap.appendChild(kitSelect);
  kitWrap.appendChild(kitEdited);
  kitBox.appendChild(kitWrap);
  kitBox.appendChild(kitNext);
  kitBox.appendChild(kitMore);
  top.appendChild(kitBox);

  function showKits() {
    var k = S.kits, cur = k.cur || {};
    kitSelect.textContent = "";
    var add = function (parent, src, name) {
      var o = el("option", null, name);
      o.value = src + "\u0001" + name;
      parent.appendChild(o);
    };
    if (cur.src === "custom")
      add(kitSelect, "custom", cur.name || "Custom");
    var fg = el("optgroup");
    fg.label = "Factory";
    (k.factory || []).forEach(function (n) { add(fg, "factory", n); });
    kitSelect.appendChild(fg);
    if ((k.user || []).length) {
      var ug = el("optgroup");
      ug.label = "Your kits";
      k.user.forEach(function (n) { add(ug, "user", n); });
      kitSelect.appendChild(ug);
    }
    kitSelect.value = cur.src + "\u0001" + cur.name;
    kitEdited.hidden = !cur.edited;
    kitSelect.title = cur.name + (cur.edited ? " (edited)" : "");
    kitSelect.setAttribute("aria-label", "Kit: " + cur.name + (cur.edited ? ", edited" : ""));
  }
  S.on("kit", showKits);
  kitSelect.addEventListener("change", function () {
    var parts = kitSelect.value.split("\u0001");
    if (parts[0] !== "custom")
      kitCommand(["load", parts[0], parts[1]]);
  });

  function kitCommand(args) {
    var slow = args[0] === "export" || args[0] === "import";
    if (slow)
      M.status(args[0] === "export" ? "Exporting the kit\u2026" : "Importing a kit\u2026", true);
    return B.kits.apply(null, args).then(function (r) {
      if (r && r.cur) {
        S.kits = r;
        showKits();
      }
      M.status(r && r.msg ? r.msg : "");
      return r;
    });
  }

  function kitMenu() {
    var cur = S.kits.cur || {};
    var p = el("div", "menu");
    var head = M.heading(cur.name || "Kit");
    head.setAttribute("aria-hidden", "true"); // the menu's name says it
    p.appendChild(head);
    var save = M.item("Save", function () { kitCommand(["save"]); });
    if (cur.src !== "user") {
      save.disabled = true;
      save.title = "Factory kits stay as they are: save a copy with Save as";
    }
    p.appendChild(save);
    p.appendChild(M.item("Save as\u2026", function () {
      M.dialog("Save kit as", "A name for the kit in Your kits.", { input: cur.src === "user" ? cur.name : "",
        inputLabel: "Kit name", ok: "Save" }).then(function (name) {
        if (name)
          kitCommand(["saveAs", name]);
      });
    }));
    var del = M.item("Delete\u2026", function () {
      M.dialog("Delete kit", "Delete \u201c" + cur.name + "\u201d from Your kits? This cannot be undone.",
        { ok: "Delete", danger: true }).then(function (yes) {
        if (yes)
          kitCommand(["delete", cur.name]);
      });
    });
    del.disabled = cur.src !== "user";
    p.appendChild(del);
    p.appendChild(el("hr"));
    p.appendChild(M.item("Export\u2026", function () { kitCommand(["export"]); }));
    p.appendChild(M.item("Import\u2026", function () { kitCommand(["import"]); }));
    M.popup(kitMore, p, { label: "Kit commands: " + (cur.name || "Kit") });
  }

  // Transport
  var transportBox = el("div", "group transport");
  // A toggle: its name stays "Play", pressed while playing.
  var playBtn = button("", "Play", function () {
    B.transport(S.live.playing ? "stop" : "play");
  }, "btn play");
  playBtn.setAttribute("aria-pressed", "false");
  playBtn.title = "Play / stop (Space)";
  playBtn.appendChild(el("i", "play-icon"));
  transportBox.appendChild(playBtn);

  var tempo = el("div", "tempo");
  tempo.setAttribute("role", "slider");
  tempo.tabIndex = 0;
  tempo.setAttribute("aria-label", "Tempo in BPM: drag, wheel or arrows; double-click to type");
  tempo.setAttribute("aria-valuemin", "30");
  tempo.setAttribute("aria-valuemax", "300");
  tempo.title = "Tempo: drag up or down (Shift: fine), double-click to type";
  var tempoValue = el("span", "tempo-value", "120.0");
  var tempoUnit = el("span", "tempo-unit", "BPM");
  var hostTag = el("span", "host", "HOST");
  hostTag.title = "The host sets the tempo";
  tempo.appendChild(tempoValue);
  tempo.appendChild(tempoUnit);
  tempo.appendChild(hostTag);
  transportBox.appendChild(tempo);

  function shownBpm() {
    return S.live.host ? S.live.bpm : S.seq.bpm;
  }
  var tempoShown = "";
  function showTempo() {
    var text = L.formatBpm(shownBpm()), host = S.live.host;
    if (text + host === tempoShown)
      return;
    tempoShown = text + host;
    tempoValue.textContent = text;
    tempo.setAttribute("aria-valuenow", text);
    tempo.setAttribute("aria-valuetext", text + " BPM" + (host ? ", set by the host" : ""));
    tempo.classList.toggle("synced", host);
    tempo.setAttribute("aria-readonly", String(host));
    tempo.title = host ? "Tempo: the host sets it" : "Tempo: drag up or down (Shift: fine), double-click to type";
    hostTag.hidden = !host;
  }

  // The tempo the page sent last and when: ticks older than it still carry the tempo before.
  var sentBpm = null, sentAt = 0, tempoDragging = false;
  var BPM_ECHO_MS = 1000;
  function writeBpm(bpm) {
    bpm = Math.max(30, Math.min(300, Math.round(bpm * 10) / 10));
    if (bpm === S.seq.bpm)
      return;
    S.seq.bpm = bpm;
    sentBpm = bpm;
    sentAt = g.performance.now();
    B.seqBpm(bpm);
    showTempo();
  }
  // The musician's tempo edits; the host's tempo is not theirs to change.
  function setBpm(bpm) {
    if (!S.live.host)
      writeBpm(bpm);
  }
  // A tempo set elsewhere (another page, a load) arrives in the ticks.
  function followTempo(live) {
    if (live.host || typeof live.bpm !== "number" || tempoDragging || tempo.querySelector("input"))
      return;
    if (sentBpm !== null) {
      if (Math.abs(live.bpm - sentBpm) > 1e-3 && g.performance.now() - sentAt < BPM_ECHO_MS)
        return;
      sentBpm = null;
    }
    if (Math.abs(live.bpm - S.seq.bpm) > 1e-6)
      S.seq.bpm = live.bpm;
  }
  (function tempoInput() {
    var drag = null;
    tempo.addEventListener("pointerdown", function (e) {
      if (e.button !== 0 || tempo.querySelector("input") || S.live.host)
        return;
      e.preventDefault();
      tempo.focus();
      tempo.setPointerCapture(e.pointerId);
      drag = { id: e.pointerId, y: e.clientY, bpm: S.seq.bpm, fine: e.shiftKey };
      tempoDragging = true;
    });
    tempo.addEventListener("pointermove", function (e) {
      if (!drag || drag.id !== e.pointerId)
        return;
      if (drag.fine !== e.shiftKey)
        drag = { id: drag.id, y: e.clientY, bpm: S.seq.bpm, fine: e.shiftKey };
      var scale = tempo.getBoundingClientRect().height / (tempo.offsetHeight || 1) || 1;
      var dy = (drag.y - e.clientY) / scale;
      setBpm(drag.fine ? drag.bpm + dy / 20 : Math.round(drag.bpm + dy / 3));
    });
    var end = function (e) {
      if (drag && drag.id === e.pointerId) {
        drag = null;
        tempoDragging = false;
      }
    };
    tempo.addEventListener("pointerup", end);
    tempo.addEventListener("pointercancel", end);
    tempo.addEventListener("wheel", function (e) {
      e.preventDefault();
      if (S.live.host)
        return;
      setBpm(S.seq.bpm + (e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 0.1 : 1));
    }, { passive: false });
    tempo.addEventListener("keydown", function (e) {
      var by = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 }[e.key];
      if (by) {
        e.preventDefault();
        setBpm(S.seq.bpm + by * (e.shiftKey ? 0.1 : 1));
      } else if (e.key === "Enter" && e.target === tempo) {
        e.preventDefault();
        typeTempo();
      }
    });
    tempo.addEventListener("dblclick", typeTempo);
    function typeTempo() {
      if (tempo.querySelector("input") || S.live.host)
        return;
      var input = doc.createElement("input");
      input.type = "text";
      input.inputMode = "decimal";
      input.className = "tempo-input";
      input.value = L.formatBpm(S.seq.bpm);
      input.setAttribute("aria-label", "Tempo in BPM");
      tempo.appendChild(input);
      input.focus();
      input.select();
      var done = false;
      var finish = function (keep) {
        if (done)
          return;
        done = true;
        var bpm = parseFloat(input.value.replace(",", "."));
        input.remove();
        if (keep && isFinite(bpm))
          setBpm(bpm);
        tempo.focus();
      };
      input.addEventListener("keydown", function (e) {
        e.stopPropagation();
        if (e.key === "Enter")
          finish(true);
        if (e.key === "Escape")
          finish(false);
      });
      input.addEventListener("blur", function () { finish(true); });
    }
  })();

  var swingKnob = g.Knob({
    label: "SWING", title: "Swing", small: true, steps: 25, def: 0,
    get: function () { return (S.seq.swing - 0.5) / 0.25; },
    set: function (v) { S.seq.swing = 0.5 + 0.25 * v; B.seqSwing(S.seq.swing); },
    begin: function () {}, end: function () {},
    format: function (v) { return Math.round((0.5 + 0.25 * v) * 100) + "%"; }
  });
  var accentKnob = g.Knob({
    label: "ACCENT", title: "Accent amount", small: true, steps: 100, def: 0.5,
    get: function () { return S.seq.accent; },
    set: function (v) { S.seq.accent = v; B.seqAccent(v); },
    begin: function () {}, end: function () {},
    format: function (v) { return Math.round(v * 100) + "%"; }
  });
  transportBox.appendChild(swingKnob.el);
  transportBox.appendChild(accentKnob.el);
  var seqSwitch = C.toggle("SEQ", "Step sequencer on", function () { return S.seq.enabled; }, function () {
    S.seq.enabled = !S.seq.enabled;
    B.seqEnabled(S.seq.enabled);
  }, "seq-switch");
  transportBox.appendChild(seqSwitch.el);
  top.appendChild(transportBox);

  // Fill
  var fillBox = el("div", "group fillbox");
  var fillBtn = button("FILL", "Fill: plays the fill lanes in the next bar", function () { B.fillPress(); }, "btn fill");
  var everySel = el("select", "every");
  everySel.setAttribute("aria-label", "Fill every");
  everySel.title = "Play a fill every few bars";
  EVERY.forEach(function (bars, i) {
    var o = el("option", null, bars ? "every " + bars : "every \u2013");
    o.value = String(i);
    everySel.appendChild(o);
  });
  everySel.addEventListener("change", function () {
    var i = Number(everySel.value);
    S.setParamLocal("fill_every", L.normOfChoice(i, 5));
    B.fillEvery(EVERY[i]);
  });
  function showEvery() { everySel.value = String(S.choice("fill_every")); }
  S.on("param:fill_every", showEvery);
  fillBox.appendChild(fillBtn);
  fillBox.appendChild(everySel);
  top.appendChild(fillBox);

  // Meter
  var meter = g.Meter();
  top.appendChild(meter.el);

  // File and options menus, update notice
  var menus = el("div", "group menus");
  var updateBadge = button("", "An update is available: open its page", function () { B.update(); }, "btn update");
  var fileBtn = button("FILE", "File: presets, sounds, MIDI, WAV loop", fileMenu, "btn menu-btn");
  fileBtn.setAttribute("aria-haspopup", "dialog");
  var optBtn = button("\u2630", "Options", optionsMenu, "btn icon menu-btn");
  optBtn.setAttribute("aria-haspopup", "menu");
  menus.appendChild(updateBadge);
  menus.appendChild(fileBtn);
  menus.appendChild(optBtn);
  top.appendChild(menus);
  function showUpdate() {
    updateBadge.hidden = !S.update;
    updateBadge.textContent = S.update ? "\u2191 " + S.update : "";
  }
  S.on("update", showUpdate);

  var wavBars = 4;
  function exchange(action, arg, busyText) {
    M.status(busyText, true);
    var args = arg === undefined ? [action] : [action, arg];
    return B.exchange.apply(null, args).then(function (r) {
      M.status(r && typeof r.msg === "string" ? r.msg : "");
      return r || {};
    });
  }

  function fileMenu() {
    var p = el("div", "menu file-menu");
    p.appendChild(M.heading("Preset"));
    p.appendChild(M.item("Save preset\u2026", function () { exchange("presetSave", undefined, "Saving the preset\u2026"); }));
    p.appendChild(M.item("Load preset\u2026", function () {
      exchange("presetLoad", undefined, "Loading a preset\u2026").then(function (r) {
        if (r.reload)
          resync();
      });
    }));
    p.appendChild(M.heading("Sound of " + voiceNames[selected]));
    p.appendChild(M.item("Save sound\u2026", function () { exchange("soundSave", selected, "Saving the sound\u2026"); }));
    p.appendChild(M.item("Load sound\u2026", function () {
      exchange("soundLoad", undefined, "Loading a sound\u2026").then(function (r) {
        if (typeof r.voice === "number")
          select(r.voice);
      });
    }));
    p.appendChild(M.heading("Pattern"));
    var exportMidi = function () { exchange("midiExport", undefined, "Exporting MIDI\u2026"); };
    p.appendChild(M.item("Export MIDI\u2026", exportMidi));
    p.appendChild(M.item("Import MIDI\u2026", function () {
      exchange("midiImport", undefined, "Importing MIDI\u2026").then(function (r) {
        if (r.seq)
          applyImport(r.seq);
      });
    }));
    var drag = el("div", "drag-midi", "\u2b0d Drag MIDI out");
    drag.tabIndex = 0;
    drag.setAttribute("role", "button");
    drag.setAttribute("aria-label", "Drag the pattern out as a MIDI file; Enter saves it as a file instead");
    drag.title = "Press and drag onto your sequencer";
    // a drag needs a pointer: from the keyboard the handle saves the file
    drag.addEventListener("keydown", function (e) {
      if (e.key !== "Enter" && e.key !== " ")
        return;
      e.preventDefault();
      e.stopPropagation();
      M.close();
      exportMidi();
    });
    drag.addEventListener("pointerdown", function (e) {
      e.preventDefault();
      // no drag when the button was let go at once, or when this page is not the program's own
      // window (a page in an outside browser): then the file goes through Export MIDI
      B.dragMidi().then(function (ok) {
        M.status(ok ? "" : "Hold the button and drag onto a track, or use Export MIDI\u2026");
      });
    });
    p.appendChild(drag);
    p.appendChild(M.heading("Loop"));
    var row = el("div", "menu-row");
    var bars = el("select");
    bars.setAttribute("aria-label", "Bars in the loop");
    [1, 2, 4, 8, 16].forEach(function (n) {
      var o = el("option", null, n + (n === 1 ? " bar" : " bars"));
      o.value = String(n);
      bars.appendChild(o);
    });
    bars.value = String(wavBars);
    bars.addEventListener("change", function () { wavBars = Number(bars.value); });
    row.appendChild(bars);
    var rendering = function () { return "Rendering " + wavBars + (wavBars === 1 ? " bar\u2026" : " bars\u2026"); };
    row.appendChild(M.item("Render WAV\u2026", function () { exchange("wav", wavBars, rendering()); }));
    // the whole mix and each voice that sounds as its own file, in a folder
    row.appendChild(M.item("Stems\u2026", function () { exchange("stems", wavBars, rendering()); }));
    p.appendChild(row);
    // a panel, not a menu: it holds a list and the drag handle besides its commands
    M.popup(fileBtn, p, { label: "File", role: "dialog", alignRight: true });
  }

  function optionsMenu() {
    var p = el("div", "menu options-menu");
    var sizes = el("div", "menu-row");
    var width = Math.round((S.zoom || 1) * 1152);
    SIZES.forEach(function (s) {
      sizes.appendChild(M.item(s[1], function () {
        S.zoom = s[0] / 1152;
        B.appAction("size:" + s[0]);
      }, { radio: Math.abs(width - s[0]) < 2, cls: "chip" }));
    });
    var zooms = el("div", "menu-row");
    zooms.appendChild(M.item("Zoom \u2212", function () {
      S.zoom = Math.max(0.5, (S.zoom || 1) - 0.1);
      B.appAction("zoom:" + S.zoom.toFixed(2));
    }, { keepOpen: true, cls: "chip" }));
    zooms.appendChild(M.item("Zoom +", function () {
      S.zoom = Math.min(2, (S.zoom || 1) + 0.1);
      B.appAction("zoom:" + S.zoom.toFixed(2));
    }, { keepOpen: true, cls: "chip" }));
    p.appendChild(M.group("Size", [sizes, zooms]));
    var themes = el("div", "menu-row");
    THEMES.forEach(function (t) {
      themes.appendChild(M.item(t[1], function () { setTheme(t[0], true); },
        { radio: doc.documentElement.dataset.theme === t[0], cls: "chip theme-" + t[0] }));
    });
    p.appendChild(M.group("Theme", [themes]));
    var maps = el("div", "menu-row");
    var gm = S.value("note_map") >= 0.5;
    maps.appendChild(M.item("GM", function () { S.setParamLocal("note_map", 1); B.appAction("gm:1"); }, { radio: gm, cls: "chip" }));
    maps.appendChild(M.item("Rack 36", function () { S.setParamLocal("note_map", 0); B.appAction("gm:0"); }, { radio: !gm, cls: "chip" }));
    p.appendChild(M.group("MIDI notes", [maps]));
    var settings = [];
    if (S.separateOutputs !== undefined)
      settings.push(M.item("Separate outputs", function () {
        S.separateOutputs = !S.separateOutputs;
        B.appAction("outputs:" + (S.separateOutputs ? 1 : 0));
      }, { check: S.separateOutputs }));
    settings.push(M.item("Start with last session", function () {
      uiSet("startLast", S.ui.startLast === false);
    }, { check: S.ui.startLast !== false }));
    settings.push(M.item("Check for updates", function () {
      uiSet("updateCheck", S.ui.updateCheck === false);
    }, { check: S.ui.updateCheck !== false }));
    settings.push(M.item("Open in browser", function () { B.appAction("browser"); }));
    p.appendChild(M.group("Settings", settings));
    if (S.standalone) {
      p.appendChild(M.group("Application", [
        M.item("Audio settings\u2026", function () { B.appAction("audio"); }),
        M.item("Save state\u2026", function () { B.appAction("save"); }),
        M.item("Load state\u2026", function () {
          B.appAction("load");
          expectLoad();
        })
      ]));
    }
    p.appendChild(el("hr"));
    p.appendChild(M.item("Reset to defaults\u2026", function () {
      M.dialog("Reset to defaults", "Every sound, the pattern and the tempo go back to their defaults. " +
        "This cannot be undone.", { ok: "Reset", danger: true }).then(function (yes) {
        if (!yes)
          return;
        B.appAction("reset");
        undo.clear();
        showUndo();
        g.setTimeout(resync, 300);
      });
    }, { cls: "danger" }));
    M.popup(optBtn, p, { label: "Options", alignRight: true });
  }

  function uiSet(key, value) {
    S.ui[key] = value;
    var o = {};
    o[key] = value;
    B.appAction("ui:" + JSON.stringify(o));
  }

  app.appendChild(top);

  // ---------------------------------------------------------------------------------------------
  // Voices

  var voices = el("section", "voices");
  voices.setAttribute("aria-label", "Voices");
  var voicesHead = el("div", "voices-head");
  var undoBtn = button("\u21b6", "Undo pattern edit (Ctrl+Z)", function () { undoRedo(false); }, "btn icon small");
  var redoBtn = button("\u21b7", "Redo pattern edit (Ctrl+Shift+Z)", function () { undoRedo(true); }, "btn icon small");
  voicesHead.appendChild(el("span", "group-label", "VOICES"));
  voicesHead.appendChild(undoBtn);
  voicesHead.appendChild(redoBtn);
  voices.appendChild(voicesHead);
  function showUndo() {
    undoBtn.disabled = !undo.canUndo();
    redoBtn.disabled = !undo.canRedo();
  }

  var voiceRows = L.VOICE_IDS.map(function (id, v) {
    var row = el("div", "voice");
    row.dataset.v = v;
    var light = el("i", "light");
    var pad = button(short[v], "", function () {
      B.audition(v);
      select(v);
    }, "pad");
    pad.dataset.v = v;
    // the name in a box of its own: a button's own scroll width does not show a cut name in every engine
    var name = el("span", "pad-name", short[v]);
    pad.textContent = "";
    pad.appendChild(name);
    var mute = button("M", "", function () {
      var mask = S.mutes() ^ (1 << v);
      S.setParamLocal("mute_" + id, (mask >> v) & 1 ? 1 : 0);
      B.seqMutes(mask);
    }, "ms mute");
    mute.setAttribute("role", "switch");
    var solo = button("S", "", function () {
      S.seq.solos ^= 1 << v;
      B.seqSolos(S.seq.solos);
      showVoiceStates();
    }, "ms solo");
    solo.setAttribute("role", "switch");
    row.appendChild(light);
    row.appendChild(pad);
    row.appendChild(mute);
    row.appendChild(solo);
    voices.appendChild(row);
    S.on("param:mute_" + id, showVoiceStates);
    return { row: row, light: light, pad: pad, name: name, mute: mute, solo: solo, lit: 0 };
  });

  function showVoiceStates() {
    var mutes = S.mutes(), solos = S.seq.solos;
    voiceRows.forEach(function (r, v) {
      var m = ((mutes >> v) & 1) === 1, s = ((solos >> v) & 1) === 1;
      r.mute.classList.toggle("on", m);
      r.mute.setAttribute("aria-checked", String(m));
      r.solo.classList.toggle("on", s);
      r.solo.setAttribute("aria-checked", String(s));
      r.row.classList.toggle("muted", m || (solos !== 0 && !s));
      r.row.classList.toggle("selected", v === selected);
    });
  }

  function nameVoices() {
    voiceRows.forEach(function (r, v) {
      var p = S.param("mute_" + L.VOICE_IDS[v]);
      if (p)
        voiceNames[v] = p.name.replace(/^Mute\s+/, "");
      r.name.textContent = voiceNames[v];
      // number keys 1 … 9 and 0 reach the first ten voices
      r.pad.setAttribute("aria-label", voiceNames[v] + ": play and select" + (v < 10 ? " (key " + (v + 1) % 10 + ")" : ""));
      r.pad.title = voiceNames[v] + " \u2014 click to hear and select";
      r.mute.setAttribute("aria-label", "Mute " + voiceNames[v]);
      r.solo.setAttribute("aria-label", "Solo " + voiceNames[v]);
    });
    fitNames();
  }

  // A name the theme's font draws wider than its pad is set smaller rather than cut short; fonts
  // differ between browsers and machines, so this is measured, not assumed.
  var MIN_NAME_PX = 8;
  function fitNames() {
    voiceRows.forEach(function (r) {
      var name = r.name;
      name.style.fontSize = "";
      if (name.scrollWidth <= name.clientWidth)
        return;
      var size = parseFloat(g.getComputedStyle(name).fontSize) * name.clientWidth / name.scrollWidth;
      name.style.fontSize = Math.max(MIN_NAME_PX, Math.floor(size * 10) / 10) + "px";
    });
  }

  var HIT_MS = 100;
  function flashLights(now) {
    var alive = false;
    voiceRows.forEach(function (r) {
      if (r.lit && now - r.lit > HIT_MS) {
        r.lit = 0;
        r.light.classList.remove("hit");
      }
      alive = alive || r.lit > 0;
    });
    return alive;
  }

  app.appendChild(voices);

  // ---------------------------------------------------------------------------------------------
  // Step grid

  var gridWrap = el("section", "grid-wrap");
  gridWrap.setAttribute("aria-label", "Pattern");
  var grid = g.StepGrid({
    onEdit: function (v, lane, key) { editLane(v, lane, key); },
    onSeal: function () { undo.seal(); },
    onLaneMenu: laneMenu,
    onView: function () { viewSel.value = viewKey(); saveView(); }
  });
  var viewSel = el("select", "view-select");
  viewSel.setAttribute("aria-label", "Steps shown");
  viewSel.title = "Steps shown";
  VIEWS.forEach(function (w) {
    var o = el("option", null, w[2]);
    o.value = w[0] + ":" + w[1];
    viewSel.appendChild(o);
  });
  function viewKey() { return grid.view.cols + ":" + grid.view.page; }
  viewSel.addEventListener("change", function () {
    var parts = viewSel.value.split(":");
    grid.setView(Number(parts[0]), Number(parts[1]));
    saveView();
  });
  grid.headEnd.appendChild(viewSel);
  gridWrap.appendChild(grid.el);
  app.appendChild(gridWrap);

  var laneMenuVoice = -1, laneMenuPanel = null;
  function laneMenu(v, anchor) {
    var p = el("div", "menu lane-menu");
    laneMenuVoice = v;
    laneMenuPanel = p;
    fillLaneMenu(v, p);
    M.popup(anchor, p, { label: voiceNames[v] + " lane", role: "dialog", alignRight: true,
      onClose: function () { laneMenuVoice = -1; laneMenuPanel = null; } });
  }
  function laneMenuRefresh(v) {
    if (v !== laneMenuVoice || !laneMenuPanel)
      return;
    var focusKey = doc.activeElement && doc.activeElement.dataset ? doc.activeElement.dataset.key : null;
    fillLaneMenu(v, laneMenuPanel);
    if (focusKey) {
      var f = laneMenuPanel.querySelector('[data-key="' + focusKey + '"]');
      if (f)
        f.focus();
    }
  }
  function fillLaneMenu(v, p) {
    var l = S.lanes[v];
    p.textContent = "";
    p.appendChild(M.heading(voiceNames[v] + " lane"));
    var row = el("div", "menu-row");
    var minus = button("\u2212", "Shorter", function () { editLane(v, L.setLength(S.lanes[v], S.lanes[v].length - 1), "len" + v); }, "btn icon");
    minus.dataset.key = "minus";
    var len = doc.createElement("input");
    len.type = "text";
    len.inputMode = "numeric";
    len.className = "len-input";
    len.value = String(l.length);
    len.dataset.key = "len";
    len.setAttribute("aria-label", "Length in steps, 1 to 64");
    len.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        e.stopPropagation();
        var n = parseInt(len.value, 10);
        if (isFinite(n))
          editLane(v, L.setLength(S.lanes[v], n));
      }
    });
    var plus = button("+", "Longer", function () { editLane(v, L.setLength(S.lanes[v], S.lanes[v].length + 1), "len" + v); }, "btn icon");
    plus.dataset.key = "plus";
    row.appendChild(el("span", "menu-label", "Length"));
    row.appendChild(minus);
    row.appendChild(len);
    row.appendChild(plus);
    [16, 32, 64].forEach(function (n) {
      var b = button(String(n), "Length " + n, function () { editLane(v, L.setLength(S.lanes[v], n)); }, "btn chip");
      b.dataset.key = "l" + n;
      row.appendChild(b);
    });
    p.appendChild(row);
    var rates = el("div", "menu-row");
    rates.setAttribute("role", "radiogroup");
    rates.setAttribute("aria-label", "Rate");
    rates.appendChild(el("span", "menu-label", "Rate"));
    L.RATE_NAMES.forEach(function (name, r) {
      var b = button(name, "Rate " + name, function () { editLane(v, L.setRate(S.lanes[v], r)); }, "btn chip" + (r === l.rate ? " on" : ""));
      b.setAttribute("role", "radio");
      b.setAttribute("aria-checked", String(r === l.rate));
      b.dataset.key = "r" + r;
      rates.appendChild(b);
    });
    p.appendChild(rates);
    var tools = el("div", "menu-row");
    var add = function (text, title, key, fn) {
      var b = button(text, title, fn, "btn chip");
      b.dataset.key = key;
      tools.appendChild(b);
      return b;
    };
    add("\u25c0 Rotate", "Rotate one step earlier", "rotl", function () { editLane(v, L.rotateLane(S.lanes[v], -1), "rot" + v); });
    add("Rotate \u25b6", "Rotate one step later", "rotr", function () { editLane(v, L.rotateLane(S.lanes[v], 1), "rot" + v); });
    p.appendChild(tools);
    tools = el("div", "menu-row");
    add("Copy", "Copy this lane", "copy", function () {
      clipboard = L.copyLane(S.lanes[v]);
      M.status("Copied the " + voiceNames[v] + " lane");
      laneMenuRefresh(v);
    });
    var paste = add("Paste", "Paste over this lane", "paste", function () {
      if (clipboard)
        editLane(v, L.pasteLane(S.lanes[v], clipboard));
    });
    paste.disabled = !clipboard;
    add("Clear", "Clear this lane", "clear", function () { editLane(v, L.clearLane(S.lanes[v])); });
    p.appendChild(tools);
  }

  // ---------------------------------------------------------------------------------------------
  // Selected voice

  var side = el("aside", "voice-panel");
  side.setAttribute("aria-label", "Selected voice");
  var sideHead = el("div", "voice-head");
  var sideName = el("h2", "voice-name", "");
  var sidePlay = button("\u25b6", "Play the selected voice", function () { B.audition(selected); }, "btn icon hear");
  sideHead.appendChild(sideName);
  sideHead.appendChild(sidePlay);
  side.appendChild(sideHead);
  var knobs = el("div", "voice-knobs");
  var vid = function (suffix) { return function () { return L.VOICE_IDS[selected] + "_" + suffix; }; };
  var extraId = function () { return selected === 1 ? "sd_snappy" : selected === 12 ? "gu_rate" : "none_extra"; };
  var voiceKnobs = [
    C.paramKnob(vid("tune"), "TUNE", { bipolar: true }),
    C.paramKnob(vid("decay"), "DECAY"),
    C.paramKnob(extraId, "SNAPPY", { hideMissing: true }),
    C.paramKnob(vid("drive"), "DRIVE"),
    C.paramKnob(vid("level"), "LEVEL"),
    C.paramKnob(vid("pan"), "PAN", { bipolar: true }),
    C.paramKnob(vid("rev"), "REV", { hideMissing: true }),
    C.paramKnob(vid("dly"), "DLY", { hideMissing: true })
  ];
  var distSel = C.paramSelect(vid("dist_type"), "TYPE", { cls: "dist" });
  voiceKnobs.slice(0, 4).forEach(function (k) { knobs.appendChild(k.el); });
  knobs.appendChild(distSel.el);
  voiceKnobs.slice(4).forEach(function (k) { knobs.appendChild(k.el); });
  side.appendChild(knobs);
  var wave = g.Wave();
  side.appendChild(wave.el);
  app.appendChild(side);

  function select(v) {
    v = L.clampInt(v, 0, 13);
    selected = v;
    sideName.textContent = voiceNames[v];
    voiceKnobs.forEach(function (k) { k.bind(); });
    voiceKnobs[2].el.querySelector(".knob-label").textContent = v === 12 ? "RATE" : "SNAPPY";
    distSel.bind();
    wave.show(v);
    fillRow.draw();
    fillLabel.textContent = "FILL " + short[v];
    showVoiceStates();
    saveView();
  }

  // ---------------------------------------------------------------------------------------------
  // Bottom: preset rhythm, fill lane, effects and master

  var bottom = el("footer", "bottom");
  var rhythm = el("div", "group rhythm");
  rhythm.appendChild(el("span", "group-label", "RHYTHM"));
  var rhyPlay = C.paramSwitch("rhy_mode", "PLAY", { title: "Preset rhythm plays", cls: "rhy-play" });
  var rhyStyle = C.paramSelect("rhy_style", "", { cls: "style" });
  var rhyStyle2 = C.paramSelect("rhy_style2", "+", { cls: "style2" });
  var rhyAb = C.paramSwitch("rhy_ab", "A", { title: "Variation B", texts: ["A", "B"], cls: "ab" });
  var toLanes = button("\u2193 TO LANES", "Write the preset rhythm into the step lanes", rhythmToLanes, "btn to-lanes");
  [rhyPlay.el, rhyStyle.el, rhyStyle2.el, rhyAb.el, toLanes].forEach(function (e) { rhythm.appendChild(e); });
  bottom.appendChild(rhythm);

  function rhythmToLanes() {
    var style = S.choice("rhy_style"), style2 = S.choice("rhy_style2"), ab = S.choice("rhy_ab");
    B.rhythmLanes(style, style2, ab).then(function (r) {
      if (!r || !Array.isArray(r.lanes))
        return;
      var list = r.lanes.map(function (digits, v) {
        return { voice: v, lane: L.laneFromDigits(digits, r.vels[v], r.length[v], r.rate[v], S.lanes[v]) };
      });
      // undoing it brings the preset rhythm back on, as it was
      var wasOn = S.value("rhy_mode") >= 0.5;
      editLanes(list, null, wasOn ? { before: { rhyMode: 1 }, after: { rhyMode: 0 } } : null);
      undo.seal();
      inexact = (r.inexact | 0) & 0x3fff;
      grid.markInexact(inexact);
      var lengths = list.map(function (c) { return c.lane.length; });
      var longest = Math.max.apply(null, lengths);
      if (longest > grid.view.cols)
        grid.setView(longest > 32 ? 64 : 32, 0), viewSel.value = viewKey();
      var msg = "Rhythm written to the lanes";
      if (wasOn) {
        C.setParamOnce("rhy_mode", 0);
        msg += "; preset rhythm off";
      }
      if (inexact)
        msg += "; moved to the nearest step: " + L.VOICE_IDS.filter(function (_, v) { return (inexact >> v) & 1; })
          .map(function (id) { return id.toUpperCase(); }).join(" ");
      M.status(msg);
    });
  }

  function applyImport(seq) {
    if (!Array.isArray(seq.lanes))
      return;
    var list = seq.lanes.map(function (digits, v) {
      return { voice: v, lane: L.laneFromDigits(digits, seq.vels && seq.vels[v], seq.length, 3, S.lanes[v]) };
    }).slice(0, 14);
    var bpm = typeof seq.bpm === "number" && isFinite(seq.bpm) ? seq.bpm : null;
    editLanes(list, null, bpm === null ? null : { before: { bpm: S.seq.bpm }, after: { bpm: bpm } });
    undo.seal();
    if (bpm !== null)
      writeBpm(bpm);
    resync();
  }

  var fillBoxB = el("div", "group fill-lane");
  var fillLabel = el("span", "group-label", "FILL");
  fillBoxB.appendChild(fillLabel);
  var fillRow = g.StepRow({
    fill: true,
    voice: function () { return selected; },
    count: function () { return 16; },
    first: function () { return 0; },
    onEdit: function (v, lane, key) { editLane(v, lane, key); },
    onSeal: function () { undo.seal(); }
  });
  fillRow.el.setAttribute("aria-label", "Fill lane of the selected voice");
  var fillGrid = el("div", "fill-grid");
  fillGrid.setAttribute("role", "grid");
  fillGrid.setAttribute("aria-label", "Fill lane");
  fillGrid.appendChild(fillRow.el);
  fillBoxB.appendChild(fillGrid);
  fillGrid.addEventListener("keydown", function (e) {
    var c = e.target.closest && e.target.closest(".step");
    var d = { ArrowLeft: -1, ArrowRight: 1 }[e.key];
    if (!c || !d)
      return;
    e.preventDefault();
    var cells = fillRow.cells(), i = Math.max(0, Math.min(15, Number(c.dataset.i) + d));
    cells.forEach(function (x) { x.tabIndex = -1; });
    cells[i].tabIndex = 0;
    cells[i].focus();
  });
  bottom.appendChild(fillBoxB);

  function knobGroup(cls, title, parts) {
    var box = el("div", "group fx " + cls);
    box.appendChild(el("span", "group-label", title));
    var row = el("div", "fx-row");
    parts.forEach(function (p) { row.appendChild(p.el); });
    box.appendChild(row);
    bottom.appendChild(box);
    return parts;
  }
  var fxParts = [];
  fxParts = fxParts.concat(knobGroup("reverb", "REVERB", [
    C.paramKnob("rev_decay", "DECAY"), C.paramKnob("rev_tone", "TONE"), C.paramKnob("rev_hpf", "HPF"),
    C.paramKnob("rev_level", "LEVEL")]));
  fxParts = fxParts.concat(knobGroup("delay", "DELAY", [
    C.paramSelect("dly_time", "TIME"), C.paramKnob("dly_fdbk", "FDBK"), C.paramKnob("dly_tone", "TONE"),
    C.paramKnob("dly_hpf", "HPF"), C.paramKnob("dly_level", "LEVEL"),
    C.paramSwitch("dly_pp", "P-P", { title: "Delay ping-pong" })]));
  fxParts = fxParts.concat(knobGroup("master", "MASTER", [
    C.paramSelect("master_dist", "DIST"), C.paramKnob("master_drive", "DRIVE"), C.paramKnob("comp", "COMP"),
    C.paramKnob("vel_depth", "VEL"), C.paramSelect("hat_choke", "CHOKE"), C.paramKnob("volume", "VOLUME")]));
  var statusLine = el("div", "status");
  statusLine.setAttribute("role", "status");
  statusLine.setAttribute("aria-live", "polite");
  bottom.appendChild(statusLine);
  M.setStatus(statusLine);
  app.appendChild(bottom);

  // ---------------------------------------------------------------------------------------------
  // Engine state in, per frame

  var lastPlaying = null, lastFill = -1;
  S.on("tick", function (live) {
    if (live.hits) {
      var now = g.performance.now();
      voiceRows.forEach(function (r, v) {
        if ((live.hits >> v) & 1) {
          r.lit = now;
          r.light.classList.add("hit");
        }
      });
      S.animate(flashLights);
    }
    grid.playheads(live.pos, live.playing);
    fillRow.setPlay(live.fill === 2 ? live.fpos : -1);
    if (live.playing !== lastPlaying) {
      lastPlaying = live.playing;
      playBtn.classList.toggle("on", live.playing);
      playBtn.setAttribute("aria-pressed", String(live.playing));
    }
    if (live.fill !== lastFill) {
      lastFill = live.fill;
      fillBtn.classList.toggle("armed", live.fill === 1);
      fillBtn.classList.toggle("flash", live.fill === 2);
      fillBtn.setAttribute("aria-pressed", String(live.fill > 0));
    }
    followTempo(live);
    showTempo();
    noticeSequencerEdits(live.sq);
  });

  // Parameters changed elsewhere arrive in the ticks and show where they are, without a resync
  // (which rebuilds the grid). The whole state is fetched again only when more than parameters
  // may have changed: another kit (its list, its name), or the state file the musician is loading.
  var resyncTimer = 0;
  function resyncSoon() {
    g.clearTimeout(resyncTimer);
    resyncTimer = g.setTimeout(resync, 150);
  }
  // The ticks carry the plug-in's count of sequencer edits (pattern, tempo, swing, solos, …), which
  // moves for edits from anywhere. One that comes within a moment of this page's own is taken for
  // that edit; any other means another page or a load changed the sequencer: fetch it.
  var OWN_EDIT_MS = 600;
  var seenEdits = -1;
  function noticeSequencerEdits(count) {
    if (typeof count !== "number" || count <= seenEdits)
      return;
    var first = seenEdits < 0;
    seenEdits = count;
    if (!first && !B.wroteSequencerWithin(OWN_EDIT_MS))
      resyncSoon();
  }

  var pluginKit = null;  // the current kit as the plug-in last told it
  S.on("kitTick", function (kit) {
    var replaced = L.kitReplaced(pluginKit, kit);
    pluginKit = kit;
    if (replaced)
      resyncSoon();
  });

  // A state file chosen in the application's chooser. A page in a web view is reloaded after the
  // load; a page in an outside browser learns of it from the parameters that follow, or from the
  // focus coming back when the chooser closes. A cancelled chooser must not leave the flag
  // standing for some later, unrelated change.
  var LOAD_WAIT_MS = 60000;
  var loadPending = false, loadTimer = 0;
  function expectLoad() {
    loadPending = true;
    g.clearTimeout(loadTimer);
    loadTimer = g.setTimeout(function () { loadPending = false; }, LOAD_WAIT_MS);
  }
  S.on("params", function () {
    if (loadPending)
      resyncSoon();
  });
  g.addEventListener("focus", function () {
    if (loadPending)
      g.setTimeout(resync, 300);
  });

  var firstLoad = true;
  function resync() {
    loadPending = false;
    g.clearTimeout(loadTimer);
    g.clearTimeout(resyncTimer);
    var writes = laneWrites;
    return B.getState().then(function (s) {
      // a lane written while the snapshot was on its way is not in it: ask again
      if (writes !== laneWrites)
        return resync();
      var had = S.lanes;
      if (!S.applySnapshot(s))
        return;
      // undo must not write the lanes from before a load over the loaded ones
      undo.keepIfSame(had, S.lanes);
      if (typeof s.sq === "number" && s.sq > seenEdits)
        seenEdits = s.sq;
      if (s.kits && s.kits.cur)
        pluginKit = { src: String(s.kits.cur.src || ""), name: String(s.kits.cur.name || ""), edited: !!s.kits.cur.edited };
      S.zoom = typeof s.zoom === "number" ? s.zoom : S.zoom;
      if (firstLoad) {
        firstLoad = false;
        restoreView(s.view);
        setTheme(S.ui.iface, false);
      }
      nameVoices();
      showKits();
      showTempo();
      swingKnob.refresh();
      accentKnob.refresh();
      seqSwitch.show();
      showEvery();
      showUpdate();
      grid.build();
      viewSel.value = viewKey();
      select(selected);
      showUndo();
      // the application says when it has no sound output (no sound card, no JACK server)
      if (typeof s.audio === "string" && s.audio)
        M.status(s.audio);
      doc.documentElement.dataset.ready = "1";
    });
  }

  // The plug-in keeps the view for the next time the panel opens; sent when it changed.
  var savedView = "";
  function saveView() {
    if (firstLoad)
      return;
    var text = JSON.stringify({ voice: selected, cols: grid.view.cols, page: grid.view.page });
    if (text !== savedView)
      B.viewState(text);
    savedView = text;
  }
  function restoreView(view) {
    var v = null;
    try {
      v = typeof view === "string" ? JSON.parse(view) : null;
    } catch (e) {
      v = null;
    }
    if (v && typeof v === "object") {
      selected = L.clampInt(v.voice, 0, 13);
      var cols = [16, 32, 64].indexOf(v.cols) >= 0 ? v.cols : 16;
      grid.view.cols = cols;
      grid.view.page = L.clampInt(v.page, 0, 64 / cols - 1);
    } else {
      var longest = Math.max.apply(null, S.lanes.map(function (l) { return l.length; }));
      grid.view.cols = longest > 32 ? 64 : longest > 16 ? 32 : 16;
      grid.view.page = 0;
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Keys

  function isTextField(t) {
    return t && t.tagName === "INPUT" && /^(text|number|search)$/.test(t.type);
  }

  doc.addEventListener("keydown", function (e) {
    var t = e.target;
    if (e.key === "Escape") {
      M.close();
      return;
    }
    // a modal dialog has the keys to itself: its buttons take Space and Enter as buttons do
    if (isTextField(t) || M.isModal())
      return;
    var mod = e.ctrlKey || e.metaKey;
    if (mod && (e.key === "z" || e.key === "Z")) {
      e.preventDefault();
      undoRedo(e.shiftKey);
      return;
    }
    if (mod && (e.key === "y" || e.key === "Y")) {
      e.preventDefault();
      undoRedo(true);
      return;
    }
    if (mod || e.altKey)
      return;
    if (e.key === " " || e.code === "Space") {
      e.preventDefault();
      B.transport(S.live.playing ? "stop" : "play");
      return;
    }
    if (/^[0-9]$/.test(e.key) && (!t || t.tagName !== "SELECT")) {
      var v = (Number(e.key) + 9) % 10;
      B.audition(v);
      return;
    }
  });
  // Space belongs to the transport: a focused button must not also click on it.
  doc.addEventListener("keyup", function (e) {
    if ((e.key === " " || e.code === "Space") && !isTextField(e.target) && !M.isModal())
      e.preventDefault();
  });

  // In a plug-in the page takes keys only while a text field wants them. A field removed while
  // focused may not report its blur, so any other focus gives the keys back too.
  var keysAsked = false;
  function askKeys(on) {
    if (S.standalone || on === keysAsked)
      return;
    keysAsked = on;
    B.webKeys(on);
  }
  doc.addEventListener("focusin", function (e) { askKeys(isTextField(e.target)); });
  doc.addEventListener("focusout", function (e) {
    if (isTextField(e.target) && !isTextField(e.relatedTarget))
      askKeys(false);
  });
  g.addEventListener("pointerdown", function () {
    g.setTimeout(function () { askKeys(isTextField(doc.activeElement)); }, 0);
  }, true);

  // However the theme changes, the canvas follows its colours.
  new g.MutationObserver(function () {
    fitNames();
    S.emit("redraw");
  }).observe(doc.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  if (doc.fonts && doc.fonts.ready)
    doc.fonts.ready.then(fitNames);

  var texture = el("div", "texture");
  texture.setAttribute("aria-hidden", "true");
  app.appendChild(texture);

  B.onTick(S.pushTick);
  B.onReconnect(resync);
  fit();
  grid.build();
  fillRow.build();
  fillRow.cells()[0].tabIndex = 0;
  resync();
  g.ZeltoPage = { resync: resync, select: select, fitNames: fitNames, undo: function () { return undo; } };
})(globalThis);
