// The selected voice's waveform from the preview engine, redrawn as its knobs move: one request at
// a time, and the latest settings asked again as soon as the previous answer is in.
(function (g) {
  "use strict";

  var doc = g.document;
  var L = g.ZeltoLogic, S = g.Store, B = g.Bridge, C = g.Controls;
  var POINTS = 180;

  function Wave() {
    var root = C.el("div", "wave");
    var canvas = doc.createElement("canvas");
    canvas.setAttribute("role", "img");
    var ms = C.el("span", "wave-ms", "");
    root.appendChild(canvas);
    root.appendChild(ms);
    var voice = 0, busy = false, again = false, data = null;

    function spec(v) {
      var id = L.VOICE_IDS[v];
      var parts = S.order.filter(function (p) { return p.indexOf(id + "_") === 0; }).map(function (p) {
        var q = S.param(p);
        var raw = q.options ? L.choiceOf(q.value, q.options.length) : L.rawOf(q.value);
        return p + "=" + raw;
      });
      return v + "|" + parts.join(",");
    }

    function ask() {
      if (busy) {
        again = true;
        return;
      }
      busy = true;
      again = false;
      var v = voice;
      B.voiceWave(spec(v), POINTS).then(function (r) {
        busy = false;
        if (r && Array.isArray(r.y) && v === voice) {
          data = r;
          draw();
        }
        if (again)
          ask();
      });
    }

    function draw() {
      var w = canvas.clientWidth, h = canvas.clientHeight;
      if (!w || !h)
        return;
      var ratio = (g.devicePixelRatio || 1) * (canvas.getBoundingClientRect().width / w || 1);
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      var ctx = canvas.getContext("2d");
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, w, h);
      var css = g.getComputedStyle(root);
      ctx.strokeStyle = css.getPropertyValue("--line").trim() || "#555";
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(0, h / 2);
      ctx.lineTo(w, h / 2);
      ctx.stroke();
      if (!data || !data.y.length)
        return;
      var n = data.y.length / 2, mid = h / 2, amp = h / 2 - 3;
      ctx.fillStyle = css.getPropertyValue("--wave").trim() || "#E8B04A";
      ctx.beginPath();
      for (var j = 0; j < n; ++j)
        ctx.lineTo(j / (n - 1) * w, mid - data.y[2 * j] * amp);
      for (var k = n - 1; k >= 0; --k)
        ctx.lineTo(k / (n - 1) * w, mid - data.y[2 * k + 1] * amp);
      ctx.closePath();
      ctx.fill();
      var text = (data.ms >= 1000 ? (data.ms / 1000).toFixed(2) + " s" : Math.round(data.ms) + " ms");
      ms.textContent = text;
      canvas.setAttribute("aria-label", "Waveform of one hit, " + text + " long");
    }

    S.on("params", function (ids) {
      var id = L.VOICE_IDS[voice] + "_";
      if (ids.some(function (p) { return p.indexOf(id) === 0; }))
        ask();
    });
    S.on("param", function (p) {
      if (p.indexOf(L.VOICE_IDS[voice] + "_") === 0)
        ask();
    });
    S.on("redraw", draw);
    return {
      el: root,
      show: function (v) {
        voice = v;
        ask();
      }
    };
  }

  g.Wave = Wave;
})(globalThis);
