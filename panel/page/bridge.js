// The engine's functions by name, over juce.js, plus the "tick" listener. Nothing else in the page
// touches the bridge.
(function (g) {
  "use strict";

  var Juce = g.window.Juce;
  var names = ["panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes",
    "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery", "rhythmLanes",
    "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits", "exchange", "dragMidi",
    "update", "audition"];

  var bridge = {};
  names.forEach(function (name) {
    bridge[name] = Juce.getNativeFunction(name);
  });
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
