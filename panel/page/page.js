// Placeholder panel: proves the bridge end to end (state, audition, transport, ticks) until the
// real panel takes its place.
(function (g) {
  "use strict";

  var doc = g.document;
  var Juce = g.window.Juce;
  var getState = Juce.getNativeFunction("getState");
  var audition = Juce.getNativeFunction("audition");
  var transport = Juce.getNativeFunction("transport");

  var el = {
    play: doc.getElementById("play"),
    status: doc.getElementById("status"),
    params: doc.getElementById("params"),
    voices: doc.getElementById("voices"),
    tick: doc.getElementById("tick")
  };

  var voiceNames = [];
  var voiceButtons = [];
  var playing = false;
  var ticksReceived = 0;
  var lastTick = null;
  var framePending = false;
  var hitsSinceDraw = 0; // a hit may come in a tick that is never drawn
  var lastHits = 0;

  // Voice names from the mute switches, one per voice in voice order ("Mute Bass Drum" -> "Bass Drum").
  function voicesFrom(params) {
    var names = params.filter(function (p) {
      return p && typeof p.id === "string" && p.id.indexOf("mute_") === 0;
    }).map(function (p) {
      var name = typeof p.name === "string" ? p.name.replace(/^Mute\s+/, "").trim() : "";
      return name || p.id.substring(5) || p.id;
    });
    return names;
  }

  function showVoices(names) {
    voiceNames = names;
    voiceButtons = [];
    el.voices.textContent = "";
    names.forEach(function (name, index) {
      var b = doc.createElement("button");
      b.type = "button";
      b.textContent = name;
      b.addEventListener("click", function () {
        audition(index);
      });
      el.voices.appendChild(b);
      voiceButtons.push(b);
    });
  }

  function showPlaying(on) {
    playing = !!on;
    el.play.textContent = playing ? "Stop" : "Play";
    el.play.disabled = false;
  }

  function load() {
    el.status.textContent = "Loading…";
    getState().then(function (state) {
      if (!state || typeof state !== "object" || !Array.isArray(state.params)) {
        el.status.textContent = "No state (connection lost?)";
        return;
      }
      el.status.textContent = "Connected";
      el.params.textContent = state.params.length + " parameters received";
      showVoices(voicesFrom(state.params));
      if (state.seq && typeof state.seq === "object" && "playing" in state.seq)
        showPlaying(state.seq.playing);
      else
        showPlaying(playing);
    });
  }

  function hitNames(mask) {
    var out = [];
    for (var v = 0; v < voiceNames.length; ++v)
      if ((mask >> v) & 1)
        out.push(voiceNames[v]);
    return out;
  }

  // Ticks arrive at up to 60 Hz; the line is redrawn at most once per frame.
  function draw() {
    framePending = false;
    var t = lastTick;
    if (!t)
      return;
    if (hitsSinceDraw)
      lastHits = hitsSinceDraw;
    var flash = hitsSinceDraw;
    hitsSinceDraw = 0;
    var hits = hitNames(lastHits);
    var bpm = typeof t.bpm === "number" ? t.bpm.toFixed(1) : "-";
    var peak = typeof t.peak === "number" ? t.peak.toFixed(3) : "-";
    el.tick.textContent = "ticks " + ticksReceived + " | " + (t.playing ? "playing" : "stopped") +
      " | " + bpm + " bpm | hits " + (hits.length ? hits.join(", ") : "-") + " | peak " + peak;
    voiceButtons.forEach(function (b, v) {
      b.classList.toggle("hit", ((flash >> v) & 1) === 1);
    });
    if (typeof t.playing === "boolean" && t.playing !== playing)
      showPlaying(t.playing);
  }

  Juce.addEventListener("tick", function (t) {
    if (!t || typeof t !== "object")
      return;
    ++ticksReceived;
    lastTick = t;
    hitsSinceDraw |= t.hits | 0;
    if (!framePending) {
      framePending = true;
      (g.requestAnimationFrame || g.setTimeout)(draw);
    }
  });

  Juce.addEventListener("__zelto__reconnected", load);

  el.play.addEventListener("click", function () {
    transport(playing ? "stop" : "play");
  });

  load();
})(globalThis);
