// Menus and dialogs as panels over the page (never a navigation), and the status line that fades.
// Escape or a click outside closes the open one.
(function (g) {
  "use strict";

  var doc = g.document;
  var C = g.Controls;
  var open = null;   // {panel, anchor, onClose}
  var layer = null;

  function setLayer(el) {
    layer = el;
  }

  function close() {
    if (!open)
      return;
    var o = open;
    open = null;
    o.panel.remove();
    if (o.anchor)
      o.anchor.setAttribute("aria-expanded", "false");
    if (o.onClose)
      o.onClose();
    var back = o.returnTo || o.anchor;
    if (back && o.returnFocus && back.isConnected)
      back.focus();
  }

  // Menu items of a menu panel that can take the focus, in order.
  function itemsOf(panel) {
    return Array.prototype.filter.call(panel.querySelectorAll('[role^="menuitem"]'), function (b) {
      return !b.disabled;
    });
  }

  // Up and Down (and Home, End) move among a menu's items, wrapping at the ends.
  function menuKeys(panel, e) {
    var items = itemsOf(panel);
    if (!items.length)
      return;
    var at = items.indexOf(doc.activeElement);
    var to = { ArrowDown: at + 1, ArrowUp: at < 0 ? items.length - 1 : at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to === undefined)
      return;
    e.preventDefault();
    e.stopPropagation();
    items[(to + items.length) % items.length].focus();
  }

  // Outside a menu an item is a plain button (or a checkbox, a radio).
  function unmenu(panel) {
    var roles = { menuitem: null, menuitemcheckbox: "checkbox", menuitemradio: "radio" };
    Array.prototype.forEach.call(panel.querySelectorAll('[role^="menuitem"]'), function (b) {
      var r = roles[b.getAttribute("role")];
      if (r)
        b.setAttribute("role", r);
      else
        b.removeAttribute("role");
    });
  }

  // Shows `panel` under `anchor` (in page coordinates, kept inside the page).
  function popup(anchor, panel, opts) {
    opts = opts || {};
    var again = open && open.anchor === anchor;
    close();
    if (again && !opts.force)
      return null;
    panel.classList.add("popup");
    var role = opts.role || "menu";
    panel.setAttribute("role", role);
    if (opts.label)
      panel.setAttribute("aria-label", opts.label);
    if (role === "menu")
      panel.addEventListener("keydown", function (e) { menuKeys(panel, e); });
    else
      unmenu(panel);
    layer.appendChild(panel);
    var page = layer.getBoundingClientRect();
    var scale = page.width / (layer.offsetWidth || 1) || 1;
    var a = anchor.getBoundingClientRect();
    var x = (a.left - page.left) / scale, y = (a.bottom - page.top) / scale + 4;
    var w = panel.offsetWidth, h = panel.offsetHeight;
    if (opts.alignRight)
      x = (a.right - page.left) / scale - w;
    x = Math.max(4, Math.min(layer.offsetWidth - w - 4, x));
    if (y + h > layer.offsetHeight - 4)
      y = Math.max(4, (a.top - page.top) / scale - h - 4);
    panel.style.left = x + "px";
    panel.style.top = y + "px";
    anchor.setAttribute("aria-expanded", "true");
    open = { panel: panel, anchor: anchor, onClose: opts.onClose, returnFocus: true };
    var first = role === "menu" ? itemsOf(panel)[0] : focusables(panel)[0];
    if (first)
      first.focus();
    return panel;
  }

  function item(text, onClick, opts) {
    opts = opts || {};
    var b = C.el("button", "item" + (opts.cls ? " " + opts.cls : ""), text);
    b.type = "button";
    b.setAttribute("role", opts.check !== undefined ? "menuitemcheckbox" : opts.radio !== undefined ? "menuitemradio" : "menuitem");
    if (opts.check !== undefined)
      b.setAttribute("aria-checked", opts.check ? "true" : "false");
    if (opts.radio !== undefined)
      b.setAttribute("aria-checked", opts.radio ? "true" : "false");
    b.addEventListener("click", function () {
      if (!opts.keepOpen)
        close();
      onClick(b);
    });
    return b;
  }

  // A heading over a section. In a menu it is only seen: the section's group names it (group()).
  function heading(text) {
    return C.el("div", "menu-head", text);
  }

  // A section of a menu: a group named by its heading, holding the items and rows given.
  function group(text, parts) {
    var g = C.el("div", "menu-group");
    g.setAttribute("role", "group");
    g.setAttribute("aria-label", text);
    var h = heading(text);
    h.setAttribute("aria-hidden", "true");
    g.appendChild(h);
    parts.forEach(function (p) {
      if (p.classList && p.classList.contains("menu-row"))
        p.setAttribute("role", "none");
      g.appendChild(p);
    });
    return g;
  }

  // A small modal: a question, an optional text field, and its buttons. Resolves with the text (or
  // true) on OK, null on cancel.
  function dialog(title, message, opts) {
    opts = opts || {};
    return new Promise(function (resolve) {
      close();
      var shade = C.el("div", "shade");
      var box = C.el("div", "dialog");
      box.setAttribute("role", "dialog");
      box.setAttribute("aria-modal", "true");
      box.setAttribute("aria-label", title);
      box.appendChild(C.el("h2", null, title));
      if (message)
        box.appendChild(C.el("p", null, message));
      var input = null;
      if (opts.input !== undefined) {
        input = doc.createElement("input");
        input.type = "text";
        input.value = opts.input;
        input.maxLength = 64;
        input.setAttribute("aria-label", opts.inputLabel || title);
        box.appendChild(input);
      }
      var row = C.el("div", "dialog-buttons");
      var cancel = C.button("Cancel", null, function () { done(null); }, "btn");
      var ok = C.button(opts.ok || "OK", null, function () { done(input ? input.value.trim() : true); },
        "btn primary" + (opts.danger ? " danger" : ""));
      row.appendChild(cancel);
      row.appendChild(ok);
      box.appendChild(row);
      shade.appendChild(box);
      layer.appendChild(shade);
      var answer = null;
      open = { panel: shade, anchor: null, modal: box, returnTo: doc.activeElement, returnFocus: true,
        onClose: function () { resolve(answer); } };
      function done(result) {
        answer = result === "" ? null : result;
        close();
      }
      box.addEventListener("keydown", function (e) {
        if (e.key === "Enter" && (e.target === input || e.target === ok)) {
          e.preventDefault();
          done(input ? input.value.trim() : true);
        } else if (e.key === "Tab") {
          // the dialog is modal: Tab goes round inside it
          var stops = focusables(box);
          var at = stops.indexOf(doc.activeElement);
          var to = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
          e.preventDefault();
          stops[to].focus();
        }
      });
      (input || ok).focus();
      if (input)
        input.select();
    });
  }

  function focusables(box) {
    return Array.prototype.filter.call(box.querySelectorAll("button, input, select, [tabindex]"), function (x) {
      return !x.disabled && x.tabIndex >= 0;
    });
  }

  // Focus that lands outside an open modal dialog (a click on its shade) goes back into it.
  doc.addEventListener("focusin", function (e) {
    if (open && open.modal && !open.modal.contains(e.target)) {
      var stops = focusables(open.modal);
      if (stops.length)
        stops[0].focus();
    }
  });

  doc.addEventListener("pointerdown", function (e) {
    if (open && !open.panel.contains(e.target) && !(open.anchor && open.anchor.contains(e.target))) {
      open.returnFocus = false;
      close();
    }
  }, true);

  // The status line: the latest message, fading after a few seconds.
  var statusEl = null, statusTimer = 0;
  function status(text, busy) {
    if (!statusEl)
      return;
    g.clearTimeout(statusTimer);
    statusEl.textContent = text || "";
    statusEl.classList.toggle("busy", !!busy);
    statusEl.classList.remove("fade");
    if (text && !busy)
      statusTimer = g.setTimeout(function () { statusEl.classList.add("fade"); }, 3500);
  }

  g.Menu = { popup: popup, close: close, item: item, heading: heading, group: group, dialog: dialog, setLayer: setLayer,
    isModal: function () { return !!(open && open.modal); },
    setStatus: function (el) { statusEl = el; }, status: status };
})(globalThis);
