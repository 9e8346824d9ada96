// Controls bound to the plug-in's parameters: knobs, choice lists and switches. Each one shows the store's
// value, redraws when a tick or snapshot changes it and sends the musician's edits inside a gesture.
(function (g) {
  "use strict";

  var doc = g.document;
  var L = g.ZeltoLogic, S = g.Store, B = g.Bridge;

  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls)
      e.className = cls;
    if (text !== undefined)
      e.textContent = text;
    return e;
  }

  function sendParam(id, v) {
    S.setParamLocal(id, v);
    B.setParam(id, v);
  }

  // Sets a parameter as one gesture (a click, a list choice).
  function setParamOnce(id, v) {
    B.gesture(id, true);
    sendParam(id, v);
    B.gesture(id, false);
  }

  function paramTitle(id, fallback) {
    var p = S.param(id);
    return p ? p.name : fallback;
  }

  // id may be a function giving the id, for controls that follow the selected voice.
  function paramKnob(idOf, label, opts) {
    opts = opts || {};
    var current = function () { return typeof idOf === "function" ? idOf() : idOf; };
    var k = g.Knob({
      label: label,
      title: opts.title || label,
      small: opts.small,
      bipolar: opts.bipolar,
      steps: 127,
      get def() { var p = S.param(current()); return p ? p.def : 0; },
      get: function () { return S.value(current()); },
      set: function (v) { sendParam(current(), v); },
      begin: function () { S.hold(current(), true); B.gesture(current(), true); },
      end: function () { B.gesture(current(), false); S.hold(current(), false); },
      format: function (v) { var p = S.param(current()); return L.formatParam(current(), v, p && p.options); }
    });
    // one listener per parameter ever shown: switching voices back and forth adds none
    var bound = {};
    function bind() {
      var id = current();
      k.el.dataset.param = id;
      k.el.setAttribute("aria-label", paramTitle(id, opts.title || label));
      k.el.hidden = !S.param(id) && opts.hideMissing;
      if (!bound[id]) {
        bound[id] = true;
        S.on("param:" + id, function () { if (current() === id) k.refresh(); });
      }
      k.refresh();
    }
    S.on("snapshot", bind);
    k.bind = bind;
    return k;
  }

  // A choice parameter as a list; the option texts come from the snapshot.
  function paramSelect(idOf, label, opts) {
    opts = opts || {};
    var current = function () { return typeof idOf === "function" ? idOf() : idOf; };
    var wrap = el("label", "pick" + (opts.cls ? " " + opts.cls : ""));
    if (label)
      wrap.appendChild(el("span", "pick-label", label));
    var sel = el("select");
    wrap.appendChild(sel);
    var shownOptions = "";
    function show() {
      var id = current(), p = S.param(id);
      sel.dataset.param = id;
      sel.setAttribute("aria-label", p ? p.name : (opts.title || label));
      var list = p && p.options ? p.options : [];
      var key = list.join("\u0001");
      if (key !== shownOptions) {
        shownOptions = key;
        sel.textContent = "";
        list.forEach(function (text, i) {
          var o = el("option", null, opts.rename ? opts.rename(text, i) : text);
          o.value = String(i);
          sel.appendChild(o);
        });
      }
      sel.value = String(S.choice(id));
    }
    var bound = {};
    function bind() {
      var id = current();
      if (!bound[id]) {
        bound[id] = true;
        S.on("param:" + id, function () { if (current() === id) show(); });
      }
      show();
    }
    sel.addEventListener("change", function () {
      var id = current(), p = S.param(id);
      if (p && p.options)
        setParamOnce(id, L.normOfChoice(Number(sel.value), p.options.length));
    });
    S.on("snapshot", bind);
    return { el: wrap, select: sel, bind: bind };
  }

  // A two-state parameter (boolean or two choices) as a lit button.
  function paramSwitch(id, text, opts) {
    opts = opts || {};
    var b = el("button", "switch" + (opts.cls ? " " + opts.cls : ""), text);
    b.type = "button";
    b.setAttribute("role", "switch");
    b.dataset.param = id;
    function show() {
      var on = S.value(id) >= 0.5;
      b.setAttribute("aria-checked", on ? "true" : "false");
      b.classList.toggle("on", on);
      if (opts.texts)
        b.textContent = opts.texts[on ? 1 : 0];
    }
    b.setAttribute("aria-label", opts.title || text);
    b.addEventListener("click", function () {
      setParamOnce(id, S.value(id) >= 0.5 ? 0 : 1);
      show();
    });
    S.on("param:" + id, show);
    S.on("snapshot", show);
    return { el: b, show: show };
  }

  // A switch for something that is not a parameter.
  function toggle(text, title, isOn, onClick, cls) {
    var b = el("button", "switch" + (cls ? " " + cls : ""), text);
    b.type = "button";
    b.setAttribute("role", "switch");
    b.setAttribute("aria-label", title);
    b.title = title;
    function show() {
      var on = !!isOn();
      b.setAttribute("aria-checked", on ? "true" : "false");
      b.classList.toggle("on", on);
    }
    b.addEventListener("click", function () {
      onClick();
      show();
    });
    return { el: b, show: show };
  }

  function button(text, title, onClick, cls) {
    var b = el("button", cls || "btn", text);
    b.type = "button";
    if (title) {
      b.setAttribute("aria-label", title);
      b.title = title;
    }
    if (onClick)
      b.addEventListener("click", onClick);
    return b;
  }

  g.Controls = { el: el, paramKnob: paramKnob, paramSelect: paramSelect, paramSwitch: paramSwitch,
    toggle: toggle, button: button, setParamOnce: setParamOnce };
})(globalThis);
