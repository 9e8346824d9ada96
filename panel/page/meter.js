// The output meter: falls smoothly, holds its peak for a second, keeps the clip light on until it
// is clicked.
(function (g) {
  "use strict";

  var L = g.ZeltoLogic, S = g.Store, C = g.Controls;
  var FALL_PER_MS = 1 / 1500;  // the whole scale in 1.5 s
  var HOLD_MS = 1000;

  function Meter() {
    var root = C.el("div", "meter");
    var bar = C.el("div", "meter-bar");
    var level = C.el("i", "meter-level");
    var hold = C.el("i", "meter-hold");
    bar.appendChild(level);
    bar.appendChild(hold);
    bar.setAttribute("role", "meter");
    bar.setAttribute("aria-label", "Output level");
    bar.setAttribute("aria-valuemin", "0");
    bar.setAttribute("aria-valuemax", "100");
    var clip = C.button("CLIP", "", function () { showClip(false); }, "clip");
    // the light's state is in its name, for those who cannot see it
    function showClip(on) {
      clipped = on;
      clip.classList.toggle("on", on);
      clip.setAttribute("aria-label", on ? "Clip light on: the output clipped; press to clear" : "Clip light off");
      clip.title = on ? "The output clipped: click to clear" : "Lights when the output clips";
    }
    root.appendChild(bar);
    root.appendChild(clip);

    var shown = 0, held = 0, heldAt = 0, last = 0, clipped = false;
    showClip(false);

    function step(now) {
      var dt = last ? Math.min(100, now - last) : 16;
      last = now;
      shown = Math.max(0, shown - dt * FALL_PER_MS);
      if (now - heldAt > HOLD_MS)
        held = Math.max(shown, held - dt * FALL_PER_MS);
      level.style.transform = "scaleX(" + shown.toFixed(3) + ")";
      hold.style.transform = "translateX(" + (held * 106).toFixed(1) + "px)";
      var visible = held > 0.01 ? "1" : "0";
      if (hold.style.opacity !== visible)
        hold.style.opacity = visible;
      var alive = shown > 0 || held > 0;
      if (!alive)
        last = 0;
      return alive;
    }

    S.on("tick", function (live) {
      var x = L.meterLevel(live.peak);
      if (x > shown)
        shown = x;
      if (x >= held) {
        held = x;
        heldAt = g.performance.now();
      }
      var now = String(Math.round(shown * 100));
      if (bar.getAttribute("aria-valuenow") !== now)
        bar.setAttribute("aria-valuenow", now);
      if (live.peak >= 1 && !clipped)
        showClip(true);
      if (shown > 0)
        S.animate(step);
    });
    return { el: root };
  }

  g.Meter = Meter;
})(globalThis);
