// A rotary knob: vertical drag (Shift for fine), double-click for the default, wheel steps, arrow
// keys when focused; begin() and end() wrap every drag so the host sees one gesture. The value
// replaces the label while the knob is held, hovered or focused.
//
// spec: {label, title, steps (count of value steps, e.g. 127), def (0 … 1), get() -> 0 … 1,
//        set(v), begin(), end(), format(v) -> text, bipolar, size}
(function (g) {
  "use strict";

  var doc = g.document;
  var NS = "http://www.w3.org/2000/svg";
  var SWEEP = 270;          // degrees from minimum to maximum
  var TRAVEL_PX = 180;      // drag distance for the whole range
  var FINE = 8;             // Shift divides the drag by this

  function svg(tag, attrs, parent) {
    var e = doc.createElementNS(NS, tag);
    Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (parent)
      parent.appendChild(e);
    return e;
  }

  function polar(r, deg) {
    var a = (deg - 90) * Math.PI / 180;
    return [20 + r * Math.cos(a), 20 + r * Math.sin(a)];
  }

  function arc(r, from, to) {
    if (Math.abs(to - from) < 0.01)
      to = from + 0.01;
    var a = polar(r, from), b = polar(r, to);
    var large = Math.abs(to - from) > 180 ? 1 : 0;
    var sweep = to > from ? 1 : 0;
    return "M" + a[0].toFixed(2) + " " + a[1].toFixed(2) + "A" + r + " " + r + " 0 " + large + " " + sweep +
      " " + b[0].toFixed(2) + " " + b[1].toFixed(2);
  }

  function Knob(spec) {
    var steps = Math.max(1, spec.steps || 127);
    var root = doc.createElement("div");
    root.className = "knob" + (spec.small ? " small" : "");
    root.setAttribute("role", "slider");
    root.tabIndex = 0;
    root.setAttribute("aria-label", spec.title || spec.label);
    root.setAttribute("aria-valuemin", "0");
    root.setAttribute("aria-valuemax", String(steps));
    if (spec.id)
      root.dataset.param = spec.id;

    var face = svg("svg", { viewBox: "0 0 40 40", class: "knob-face", "aria-hidden": "true" }, root);
    svg("path", { d: arc(16, -SWEEP / 2, SWEEP / 2), class: "knob-track" }, face);
    var fillArc = svg("path", { d: "", class: "knob-value" }, face);
    svg("circle", { cx: 20, cy: 20, r: 11.5, class: "knob-cap" }, face);
    var pointer = svg("line", { x1: 20, y1: 20, x2: 20, y2: 10, class: "knob-pointer" }, face);

    var label = doc.createElement("span");
    label.className = "knob-label";
    label.textContent = spec.label;
    var valueText = doc.createElement("span");
    valueText.className = "knob-readout";
    root.appendChild(label);
    root.appendChild(valueText);

    var shown = -1;
    function draw(v) {
      v = Math.max(0, Math.min(1, v));
      if (v === shown)
        return;
      shown = v;
      var deg = -SWEEP / 2 + SWEEP * v;
      var from = spec.bipolar ? 0 : -SWEEP / 2;
      fillArc.setAttribute("d", arc(16, Math.min(from, deg), Math.max(from, deg)));
      pointer.setAttribute("transform", "rotate(" + deg.toFixed(1) + " 20 20)");
      var text = spec.format(v);
      valueText.textContent = text;
      root.setAttribute("aria-valuenow", String(Math.round(v * steps)));
      root.setAttribute("aria-valuetext", text);
    }

    function quantise(v) {
      return Math.round(Math.max(0, Math.min(1, v)) * steps) / steps;
    }

    function change(v) {
      v = quantise(v);
      if (v === quantise(spec.get()))
        return;
      spec.set(v);
      draw(v);
    }

    // One gesture around a single jump (double-click, wheel, keys).
    function jump(v) {
      spec.begin();
      change(v);
      spec.end();
    }

    var drag = null;
    root.addEventListener("pointerdown", function (e) {
      if (e.button !== 0)
        return;
      e.preventDefault();
      root.focus();
      root.setPointerCapture(e.pointerId);
      drag = { y: e.clientY, v: spec.get(), id: e.pointerId };
      root.classList.add("held");
      spec.begin();
    });
    root.addEventListener("pointermove", function (e) {
      if (!drag || e.pointerId !== drag.id)
        return;
      // Shift changes sensitivity from here on without a jump.
      var fine = e.shiftKey ? FINE : 1;
      if (drag.fine !== fine) {
        drag.v = spec.get();
        drag.y = e.clientY;
        drag.fine = fine;
      }
      var scale = root.getBoundingClientRect().height / root.offsetHeight || 1;
      change(drag.v + (drag.y - e.clientY) / (TRAVEL_PX * scale * fine));
    });
    function release(e) {
      if (!drag || e.pointerId !== drag.id)
        return;
      drag = null;
      root.classList.remove("held");
      spec.end();
    }
    root.addEventListener("pointerup", release);
    root.addEventListener("pointercancel", release);
    root.addEventListener("dblclick", function () {
      jump(spec.def);
    });
    root.addEventListener("wheel", function (e) {
      e.preventDefault();
      var notch = e.deltaY < 0 ? 1 : -1;
      var by = e.shiftKey ? 1 : Math.max(1, Math.round(steps / 32));
      jump(spec.get() + notch * by / steps);
    }, { passive: false });
    root.addEventListener("keydown", function (e) {
      var by = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 }[e.key];
      if (by) {
        e.preventDefault();
        e.stopPropagation();
        if (!e.shiftKey && steps > 32)
          by *= Math.max(1, Math.round(steps / 64));
        jump(spec.get() + by / steps);
      } else if (e.key === "Home" || e.key === "End") {
        e.preventDefault();
        jump(e.key === "Home" ? 0 : 1);
      } else if (e.key === "Delete" || e.key === "Backspace") {
        e.preventDefault();
        jump(spec.def);
      }
    });

    draw(spec.get());
    return {
      el: root,
      refresh: function () { draw(spec.get()); }
    };
  }

  g.Knob = Knob;
})(globalThis);
