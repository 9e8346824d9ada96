// Before anything draws: the theme from the start URL's "ui" object, so the first frame is right.
(function (g) {
  "use strict";

  var theme = "walnut";
  try {
    var m = /[?&]ui=([^&]*)/.exec(g.location.search || "");
    var ui = m ? JSON.parse(decodeURIComponent(m[1].replace(/\+/g, " "))) : null;
    if (ui && /^(walnut|phosphor|caps|departures)$/.test(ui.iface))
      theme = ui.iface;
  } catch (e) {
    theme = "walnut";
  }
  g.document.documentElement.dataset.theme = theme;
})(globalThis);
