// The page's one door to the plug-in, written only against JUCE 8's window.__JUCE__ contract:
// native functions are called with "__juce__invoke" and answered with "__juce__complete".
(function (g) {
  "use strict";

  var juce = g.window.__JUCE__;
  var pending = new Map(); // result id -> resolve
  var nextResultId = 0;

  juce.backend.addEventListener("__juce__complete", function (answer) {
    if (!answer || typeof answer !== "object")
      return;
    var resolve = pending.get(answer.promiseId);
    if (resolve) {
      pending.delete(answer.promiseId);
      resolve(answer.result);
    }
  });

  function getNativeFunction(name) {
    var known = juce.initialisationData.__juce__functions || [];
    if (known.indexOf(name) < 0 && g.console)
      g.console.warn("no native function " + name);
    return function () {
      var resultId = nextResultId++;
      var params = Array.prototype.slice.call(arguments);
      var result = new Promise(function (resolve) {
        pending.set(resultId, resolve);
      });
      juce.backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: resultId });
      return result;
    };
  }

  g.window.Juce = {
    getNativeFunction: getNativeFunction,
    addEventListener: function (eventId, fn) {
      return juce.backend.addEventListener(eventId, fn);
    },
    removeEventListener: function (handle) {
      juce.backend.removeEventListener(handle);
    }
  };
})(globalThis);
