// The step grid: 14 lanes, each as long as its own length, with its playhead, and the fill lane of
// the selected voice. A click toggles a step, Shift-click (or Alt-click) accents it, a vertical drag
// or the wheel sets its velocity (the step's bar height). Arrow keys move a focus through the grid;
// Enter toggles, A accents, + and - change the velocity.
(function (g) {
  "use strict";

  var doc = g.document;
  var L = g.ZeltoLogic, S = g.Store;
  var C = g.Controls;
  var DRAG_PX_PER_VEL = 0.8;

  function velHeight(vel) {
    return Math.round(28 + 72 * (vel / 127)) + "%";
  }

  // One row of steps editing either the lane's steps or its fill.
  // opts: {voice() -> v, fill (bool), count() -> cells, first() -> first step, onEdit(v, lane, key)}
  // opts.role: the row's role ("row" unless the row is part of a larger one).
  function StepRow(opts) {
    var row = C.el("div", "steps" + (opts.fill ? " fill-steps" : ""));
    row.setAttribute("role", opts.role || "row");
    var cells = [];
    var play = -1;
    // The playhead is one moving layer over the row: moving it repaints no step.
    var head = C.el("i", "head");
    head.hidden = true;
    head.setAttribute("aria-hidden", "true");

    function stepsOf(l) { return opts.fill ? l.fill : l.steps; }
    function velsOf(l) { return opts.fill ? l.fvel : l.vel; }

    function build() {
      row.textContent = "";
      cells = [];
      var n = opts.count();
      row.style.setProperty("--cols", n);
      row.classList.toggle("dense", n > 32);
      for (var k = 0; k < n; ++k) {
        var c = C.el("div", "step");
        c.setAttribute("role", "gridcell");
        c.tabIndex = -1;
        c.appendChild(C.el("i", "bar"));
        row.appendChild(c);
        cells.push(c);
      }
      row.appendChild(head);
      var shown = play;
      play = -1;
      draw();
      setPlay(shown);
    }

    function draw() {
      var v = opts.voice(), l = S.lanes[v];
      if (!l)
        return;
      var first = opts.first();
      var s = stepsOf(l), vel = velsOf(l);
      var length = opts.fill ? L.FILL_STEPS : l.length;
      var name = L.VOICE_IDS[v].toUpperCase();
      for (var k = 0; k < cells.length; ++k) {
        var i = first + k, c = cells[k];
        var state = s[i] | 0;
        c.dataset.v = v;
        c.dataset.i = i;
        c.dataset.s = state;
        c.dataset.vel = vel[i];
        c.className = "step" + (state ? " on" : "") + (state === 2 ? " acc" : "") + (i >= length ? " out" : "") +
          (i % 4 === 0 ? " beat" : "") + (i % 16 === 0 ? " bar-start" : "") + ((i >> 2) & 1 ? " odd" : "");
        c.firstChild.style.height = state ? velHeight(vel[i]) : "";
        // the state is in the name: a grid cell's "selected" would say something else
        c.setAttribute("aria-label", (opts.fill ? name + " fill step " : name + " step ") + (i + 1) +
          (state ? (state === 2 ? ", accent" : ", on") + ", velocity " + vel[i] : ", off") +
          (i >= length ? ", past the end" : ""));
      }
    }

    function setPlay(step) {
      if (step === play)
        return;
      play = step;
      var k = step - opts.first();
      var inView = step >= 0 && k >= 0 && k < cells.length;
      if (head.hidden === inView)
        head.hidden = !inView;
      if (inView) {
        head.style.transform = "translateX(calc(" + k + " * (100% + var(--gap))))";
        head.dataset.i = step;
      }
    }

    function cellAt(target) {
      var c = target && target.closest ? target.closest(".step") : null;
      return c && c.parentNode === row ? c : null;
    }

    function edit(fn, key) {
      var v = opts.voice();
      opts.onEdit(v, fn(S.lanes[v]), key);
    }

    var drag = null;
    row.addEventListener("pointerdown", function (e) {
      var c = cellAt(e.target);
      if (!c || e.button !== 0)
        return;
      e.preventDefault();
      c.focus();
      var i = Number(c.dataset.i), v = opts.voice();
      var l = S.lanes[v];
      if (e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) {
        edit(function (x) { return opts.fill ? L.toggleFill(x, i, true) : L.accentStep(x, i); });
        return;
      }
      var wasOn = (stepsOf(l)[i] | 0) > 0;
      var key = "drag:" + (opts.fill ? "f" : "s") + v + ":" + i + ":" + e.timeStamp;
      if (!wasOn)
        edit(function (x) { return opts.fill ? L.toggleFill(x, i, false) : L.toggleStep(x, i); }, key);
      row.setPointerCapture(e.pointerId);
      var scale = row.getBoundingClientRect().height / (row.offsetHeight || 1) || 1;
      drag = { id: e.pointerId, i: i, y: e.clientY, vel: velsOf(S.lanes[v])[i], wasOn: wasOn, moved: false,
        key: key, scale: scale };
    });
    row.addEventListener("pointermove", function (e) {
      if (!drag || e.pointerId !== drag.id)
        return;
      var dy = (drag.y - e.clientY) / drag.scale;
      if (!drag.moved && Math.abs(dy) < 3)
        return;
      drag.moved = true;
      var vel = L.clampInt(drag.vel + dy / (DRAG_PX_PER_VEL * (e.shiftKey ? 4 : 1)), 1, 127);
      var i = drag.i;
      edit(function (x) { return opts.fill ? L.setFillVelocity(x, i, vel) : L.setVelocity(x, i, vel); }, drag.key);
    });
    function release(e) {
      if (!drag || e.pointerId !== drag.id)
        return;
      var d = drag;
      drag = null;
      if (d.wasOn && !d.moved)
        edit(function (x) { return opts.fill ? L.toggleFill(x, d.i, false) : L.toggleStep(x, d.i); });
      opts.onSeal();
    }
    row.addEventListener("pointerup", release);
    row.addEventListener("pointercancel", release);
    row.addEventListener("wheel", function (e) {
      var c = cellAt(e.target);
      if (!c)
        return;
      var i = Number(c.dataset.i), l = S.lanes[opts.voice()];
      if (!stepsOf(l)[i])
        return;
      e.preventDefault();
      var vel = velsOf(l)[i] + (e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 1 : 4);
      edit(function (x) { return opts.fill ? L.setFillVelocity(x, i, vel) : L.setVelocity(x, i, vel); },
        "wheel:" + opts.voice() + ":" + i + (opts.fill ? "f" : ""));
    }, { passive: false });

    // Keys on a focused step (moving between steps is the grid's business).
    row.addEventListener("keydown", function (e) {
      var c = cellAt(e.target);
      if (!c)
        return;
      var i = Number(c.dataset.i), l = S.lanes[opts.voice()];
      var vel = velsOf(l)[i];
      var f = null;
      if (e.key === "Enter")
        f = function (x) { return opts.fill ? L.toggleFill(x, i, false) : L.toggleStep(x, i); };
      else if (e.key === "a" || e.key === "A")
        f = function (x) { return opts.fill ? L.toggleFill(x, i, true) : L.accentStep(x, i); };
      else if (e.key === "+" || e.key === "=" || e.key === "-")
        f = function (x) {
          var nv = vel + (e.key === "-" ? -8 : 8);
          return opts.fill ? L.setFillVelocity(x, i, nv) : L.setVelocity(x, i, nv);
        };
      if (!f)
        return;
      e.preventDefault();
      e.stopPropagation();
      edit(f);
      opts.onSeal();
    });

    return { el: row, build: build, draw: draw, setPlay: setPlay, cells: function () { return cells; } };
  }

  // opts: {onEdit(v, lane, key), onSeal(), onLaneMenu(v, button), onSelect(v)}
  // Rows of the grid: a header row (step numbers, then a cell for the view list) and one row per
  // lane (its steps, then a cell with the lane's button).
  function StepGrid(opts) {
    var root = C.el("div", "grid");
    root.setAttribute("role", "grid");
    root.setAttribute("aria-label", "Step sequencer");
    var head = C.el("div", "grid-head");
    head.setAttribute("role", "row");
    var numbers = C.el("div", "numbers");
    numbers.setAttribute("role", "none");
    var headEnd = C.el("div", "head-end");
    headEnd.setAttribute("role", "gridcell");
    head.appendChild(numbers);
    head.appendChild(headEnd);
    root.appendChild(head);
    var view = { cols: 16, page: 0 };
    var rows = [];
    var ends = [];
    var inexact = 0;

    for (var v = 0; v < L.VOICE_IDS.length; ++v) (function (v) {
      var line = C.el("div", "lane");
      line.dataset.v = v;
      line.setAttribute("role", "row");
      var r = StepRow({
        role: "none",
        voice: function () { return v; },
        count: function () { return view.cols; },
        first: function () { return view.page * view.cols; },
        onEdit: opts.onEdit, onSeal: opts.onSeal
      });
      var endCell = C.el("div", "lane-end-cell");
      endCell.setAttribute("role", "gridcell");
      var end = C.button("", "", function () { opts.onLaneMenu(v, end); }, "lane-end");
      end.setAttribute("aria-haspopup", "dialog");
      endCell.appendChild(end);
      line.appendChild(r.el);
      line.appendChild(endCell);
      root.appendChild(line);
      rows.push(r);
      ends.push(end);
    })(v);

    function drawNumbers() {
      numbers.textContent = "";
      numbers.style.setProperty("--cols", view.cols);
      var first = view.page * view.cols;
      for (var k = 0; k < view.cols; ++k) {
        var i = first + k;
        var n = C.el("span", i % 4 === 0 ? "beat" : "", view.cols > 32 && i % 4 ? "" : String(i + 1));
        n.setAttribute("role", "columnheader");
        n.setAttribute("aria-label", "Step " + (i + 1));
        numbers.appendChild(n);
      }
    }

    function drawEnd(v) {
      var l = S.lanes[v];
      if (!l)
        return;
      var moved = ((inexact >> v) & 1) === 1;
      ends[v].textContent = L.laneLabel(l);
      ends[v].setAttribute("aria-label", L.VOICE_IDS[v].toUpperCase() + " lane: " + l.length + " steps at " +
        L.RATE_NAMES[l.rate] + (moved ? "; some hits moved to the nearest step" : "") +
        "; length, rate, copy, paste, rotate");
      ends[v].title = (moved ? "Some hits of the rhythm moved to the nearest step. " : "") +
        "Length and rate of this lane; copy, paste, rotate, clear";
    }

    // A rebuild keeps the keyboard on the step it was on, if that step is still shown.
    function build() {
      var f = doc.activeElement;
      var had = f && root.contains(f) && f.classList.contains("step") ? [Number(f.dataset.v), Number(f.dataset.i)] : null;
      drawNumbers();
      rows.forEach(function (r, v) { r.build(); drawEnd(v); });
      if (had) {
        var k = had[1] - view.page * view.cols;
        if (k >= 0 && k < view.cols)
          focusCell(had[0], k);
      }
    }

    // Arrow keys move between steps and lanes; moving off the page turns the page.
    root.addEventListener("keydown", function (e) {
      var c = e.target.closest && e.target.closest(".lane .step");
      if (!c)
        return;
      var d = { ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0] }[e.key];
      if (!d)
        return;
      e.preventDefault();
      var v = Math.max(0, Math.min(13, Number(c.dataset.v) + d[0]));
      var i = Math.max(0, Math.min(63, Number(c.dataset.i) + d[1]));
      var first = view.page * view.cols;
      if (i < first || i >= first + view.cols) {
        view.page = Math.floor(i / view.cols);
        build();
        opts.onView(view);
        first = view.page * view.cols;
      }
      focusCell(v, i - first);
    });

    function focusCell(v, k) {
      rows.forEach(function (r) { r.cells().forEach(function (c) { c.tabIndex = -1; }); });
      var c = rows[v].cells()[k];
      if (c) {
        c.tabIndex = 0;
        c.focus();
      }
    }

    return {
      el: root,
      head: head,
      headEnd: headEnd,
      view: view,
      build: function () {
        build();
        var c = rows[0].cells()[0];
        if (c && !root.querySelector('.step[tabindex="0"]'))
          c.tabIndex = 0;
      },
      drawLane: function (v) { rows[v].draw(); drawEnd(v); },
      setView: function (cols, page) {
        view.cols = cols;
        view.page = Math.max(0, Math.min(64 / cols - 1, page));
        build();
        if (!root.querySelector('.step[tabindex="0"]'))
          rows[0].cells()[0].tabIndex = 0;
      },
      playheads: function (pos, playing) {
        rows.forEach(function (r, v) { r.setPlay(playing && pos ? (pos[v] === undefined ? -1 : pos[v]) : -1); });
      },
      markInexact: function (mask) {
        inexact = mask;
        Array.prototype.forEach.call(root.querySelectorAll(".lane"), function (line, v) {
          line.classList.toggle("inexact", ((mask >> v) & 1) === 1);
          drawEnd(v);
        });
      }
    };
  }

  g.StepRow = StepRow;
  g.StepGrid = StepGrid;
})(globalThis);
