// The plug-in's functions by name, over juce.js, plus the "tick" listener. Nothing else in the page
// touches the bridge.
(function (g) {
  "use strict";

  var Juce = g.window.Juce;
  var names = ["panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes",
    "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery", "rhythmLanes",
    "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits", "exchange", "dragMidi",
    "update", "audition"];

  // The functions that change the sequencer: when this page last called one, so that the change it
  // sees in the plug-in's edit count can be told from another page's.
  var sequencerWriters = ["seqLane", "seqMutes", "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled",
    "fillPress", "fillEvery", "seqAnchor", "transport", "exchange", "appAction", "kits"];
  var lastSequencerWrite = -Infinity;
  var now = function () { return g.performance ? g.performance.now() : Date.now(); };

  var bridge = {};
  names.forEach(function (name) {
    var fn = Juce.getNativeFunction(name);
    bridge[name] = sequencerWriters.indexOf(name) < 0 ? fn : function () {
      lastSequencerWrite = now();
      return fn.apply(null, arguments).then(function (result) {
        lastSequencerWrite = now();
        return result;
      });
    };
  });
  bridge.wroteSequencerWithin = function (ms) {
    return now() - lastSequencerWrite < ms;
  };
  bridge.onTick = function (fn) {
    Juce.addEventListener("tick", function (t) {
      if (t && typeof t === "object")
        fn(t);
    });
  };
  // The socket bridge outside a web view says so when it is back after a drop.
  bridge.onReconnect = function (fn) {
    Juce.addEventListener("__zelto__reconnected", fn);
  };
  g.Bridge = bridge;
})(globalThis);
