// The picture-parameter slider of the settings pages. VelColSet.attach(element) answers a
// promise of the slider for an element that carries the control's class (data-clsid): the
// library's own control laid over the element when the dialog host offers controls, else
// one drawn on a canvas inside the element. Both answer the members the pages drive, each
// to be awaited: DefParam(name, label, min, max, def), param(name), setParam(name, value),
// setGreyout(0 or 1), ShowSimple() and onValueChanged(fn), which runs fn when the user lets
// go of a knob. The drawn one also raises the event "ValueChanged" on the element.
// Up to ten parameters, each in the slot its name gives; the slot is also its place on
// screen (two columns from two on).
'use strict';

(function () {
  var kSlots = { Saturation: 0, Brightness: 1, Contrast: 2, Hue: 3, Sharpness: 4,
                 ColorEnable: 6, WhiteBalance: 7, BacklightCompensation: 8, Gain: 9 };
  var kGrey = 0xCC;
  var kKnob = 8;

  function hsv(h, s, v) {
    if (s === 0) return [v, v, v];
    var sector = Math.floor(h / 60), f = (h * 6) % 360;
    var p = Math.floor(v * (255 - s) / 255);
    var q = Math.floor(v * (255 - Math.floor(s * f / 360)) / 255);
    var t = Math.floor(v * (255 - Math.floor(s * (360 - f) / 360)) / 255);
    switch (sector) {
      case 0: return [v, t, p];
      case 1: return [q, v, p];
      case 2: return [p, v, t];
      case 3: return [p, q, v];
      case 4: return [t, p, v];
      default: return [v, p, q];
    }
  }

  function rampOf(name) {
    var ramp = [], grey = [];
    for (var i = 0; i < 255; ++i) {
      var c;
      if (name === 'Hue') c = hsv(Math.floor((Math.floor(i * 360 / 255) + 180) % 360), 255, 255);
      else if (name === 'Saturation') c = hsv(0, i, 255);
      else {
        var g = Math.min(255, Math.trunc(255 * Math.pow(i / 255, 0.4)));
        c = [g, g, g];
      }
      ramp.push('rgb(' + c.join(',') + ')');
      grey.push('rgb(' + c.map(function (x) { return ((x * (255 - kGrey)) >> 8) + kGrey; }).join(',') + ')');
    }
    return { ramp: ramp, grey: grey };
  }

  function VelColSet(element) {
    var canvas = element;
    if (element.tagName !== 'CANVAS') {
      canvas = document.createElement('canvas');
      canvas.width = element.clientWidth || parseInt(element.style.width, 10) || 300;
      canvas.height = element.clientHeight || parseInt(element.style.height, 10) || 64;
      canvas.style.display = 'block';
      element.appendChild(canvas);
    }
    this.element = element;
    this.canvas = canvas;
    this.slots = [];
    for (var i = 0; i < 10; ++i)
      this.slots.push({ name: '', label: '', value: 0, def: 0, min: 0, max: 0, exponent: 1, ramps: null });
    this.count = 0;
    this.simple = false;
    this.greyed = false;
    this.drag = null;
    var self = this;
    element.addEventListener('mousedown', function (e) { self.press(self.point(e)); e.preventDefault(); });
    window.addEventListener('mousemove', function (e) { self.move(self.point(e)); });
    window.addEventListener('mouseup', function (e) { self.release(self.point(e)); });
    element.addEventListener('wheel', function (e) { e.preventDefault(); }, { passive: false });
    this.draw();
  }

  VelColSet.prototype.point = function (e) {
    var r = this.canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  VelColSet.prototype.DefParam = function (name, label, min, max, def) {
    var slot = kSlots[name];
    if (slot === undefined) return;
    var s = this.slots[slot];
    s.name = name;
    s.label = label || '';
    s.min = min;
    s.max = max;
    s.def = def;
    if (max !== min && def >= min) s.exponent = Math.log(0.5) / Math.log((def - min) / (max - min));
    s.ramps = rampOf(name);
    this.count = Math.max(this.count, slot + 1);
    this.draw();
  };

  VelColSet.prototype.param = function (name) {
    var slot = kSlots[name];
    return slot === undefined ? undefined : this.slots[slot].value;
  };

  VelColSet.prototype.setParam = function (name, value) {
    var slot = kSlots[name];
    if (slot === undefined) return;
    var s = this.slots[slot];
    s.value = Math.max(s.min, Math.min(s.max, Math.trunc(Number(value) || 0)));
    this.draw();
  };

  Object.defineProperty(VelColSet.prototype, 'greyout', {
    get: function () { return this.greyed ? 1 : 0; },
    set: function (v) { this.greyed = !!v && v !== '0'; if (this.greyed) this.drag = null; this.draw(); }
  });

  VelColSet.prototype.ShowSimple = function () {
    this.simple = true;
    this.draw();
  };

  VelColSet.prototype.setGreyout = function (v) { this.greyout = v; };
  VelColSet.prototype.onValueChanged = function (fn) { this.element.addEventListener('ValueChanged', fn); };

  // The library's control behind the dialog host's bridge: every member is a call.
  function HostedSlider(control) { this.control = control; }
  HostedSlider.prototype.DefParam = function (name, label, min, max, def) {
    return this.control.call('DefParam', name, label, min, max, def);
  };
  HostedSlider.prototype.param = function (name) { return this.control.get('param', name); };
  HostedSlider.prototype.setParam = function (name, value) { return this.control.put('param', name, value); };
  HostedSlider.prototype.setGreyout = function (v) { return this.control.put('greyout', v); };
  HostedSlider.prototype.ShowSimple = function () { return this.control.call('ShowSimple'); };
  HostedSlider.prototype.onValueChanged = function (fn) { pelorin.onEvent(this.control, 1, fn); };

  VelColSet.attach = async function (element) {
    if (window.pelorin && typeof pelorin.control === 'function' && element.dataset.clsid)
      return new HostedSlider(await pelorin.control(element));
    return new VelColSet(element);
  };

  VelColSet.prototype.layout = function () {
    var W = this.canvas.width, H = this.canvas.height;
    var columns = this.count < 2 ? 1 : 2;
    var h = this.count < 3 ? H : 32;
    var out = [];
    for (var i = 0; i < this.count; ++i) {
      var s = this.slots[i];
      var r = Math.floor(i / columns), c = i % columns;
      var track = { left: Math.floor(c * W / columns), top: r * h,
                    right: Math.floor((c + 1) * W / columns) - 28, bottom: (r + 1) * h };
      if (columns === 2) {
        if (c === 0) track.right -= 4; else track.left += 4;
      }
      var w = track.right - track.left;
      var offset = Math.floor((w - kKnob) / 2);
      if (s.max > s.min && !this.greyed) {
        offset = Math.trunc((w - kKnob) * Math.pow((s.value - s.min) / (s.max - s.min), s.exponent));
        offset = Math.max(0, Math.min(w - kKnob, offset));
      }
      var top = track.top + (s.label ? Math.floor(h / 2) : Math.floor(h / 8));
      out.push({ track: track, w: w, h: h,
                 knob: { left: track.left + offset, top: top, right: track.left + offset + kKnob,
                         bottom: track.bottom - Math.floor(h / 8) },
                 groove: { left: track.left, top: top + 2, right: track.right,
                           bottom: track.bottom - Math.floor(h / 8) - 2 } });
    }
    return out;
  };

  VelColSet.prototype.knobOf = function (i, l) {
    var k = { left: l.knob.left, top: l.knob.top, right: l.knob.right, bottom: l.knob.bottom };
    if (this.drag && this.drag.slot === i) {
      k.left += this.drag.offset;
      k.right += this.drag.offset;
      if (k.right > l.track.right) { k.left -= k.right - l.track.right; k.right = l.track.right; }
      if (k.left < l.track.left) { k.right += l.track.left - k.left; k.left = l.track.left; }
    }
    return k;
  };

  VelColSet.prototype.draw = function () {
    var g = this.canvas.getContext('2d');
    g.clearRect(0, 0, this.canvas.width, this.canvas.height);
    g.font = '12px "IPAGothic", "IPAPGothic", sans-serif';
    g.textBaseline = 'top';
    var lay = this.layout();
    for (var i = 0; i < lay.length; ++i) {
      var s = this.slots[i], l = lay[i];
      var enabled = !this.greyed && s.min < s.max;
      var colour = enabled ? '#000000' : '#cccccc';
      if (s.label) {
        g.fillStyle = colour;
        g.fillText(s.label, l.track.left, l.track.top + 2);
      }
      var gr = l.groove;
      g.fillStyle = colour;
      g.fillRect(gr.left, gr.top, gr.right - gr.left, gr.bottom - gr.top);
      var inner = { left: gr.left + 2, top: gr.top + 2, right: gr.right - 2, bottom: gr.bottom - 2 };
      var n = inner.right - inner.left;
      if (this.simple || !s.ramps) {
        g.fillStyle = '#808080';
        g.fillRect(inner.left, inner.top, n, inner.bottom - inner.top);
        g.fillStyle = this.simple ? '#eeeeee' : '#cccccc';
        g.fillRect(inner.left + 1, inner.top + 1, n - 2, inner.bottom - inner.top - 2);
      } else {
        var ramp = enabled ? s.ramps.ramp : s.ramps.grey;
        for (var x = 0; x < n; ++x) {
          g.fillStyle = ramp[Math.floor(255 * x / n)];
          g.fillRect(inner.left + x, inner.top, 1, inner.bottom - inner.top);
        }
      }
      var k = this.knobOf(i, l);
      g.fillStyle = colour;
      g.fillRect(k.left, k.top, k.right - k.left, k.bottom - k.top);
      g.fillStyle = '#ffffff';
      g.fillRect(k.left + 2, k.top + 2, k.right - k.left - 4, k.bottom - k.top - 4);
      // The box right of the track tells where the knob stands, in percent.
      var e = gr.right - 2, top = gr.top + 2, bottom = gr.bottom - 2;
      var grow = Math.floor((16 - (bottom - top)) / 2);
      top -= grow;
      bottom += grow;
      g.fillStyle = '#808080';
      g.fillRect(e + 6, top, 22, bottom - top);
      g.fillStyle = '#ffffff';
      g.fillRect(e + 7, top + 1, 20, bottom - top - 2);
      var p = (k.left - l.track.left + 0.5) / (l.w - kKnob);
      var text = String(Math.trunc(100 * Math.max(0, Math.min(1, p))));
      if (text.length < 2) text = '0' + text;
      g.fillStyle = '#808080';
      g.textAlign = 'center';
      g.font = '10px sans-serif';
      g.fillText(text, e + 17, top + Math.max(0, Math.floor((bottom - top - 10) / 2)));
      g.textAlign = 'start';
      g.font = '12px "IPAGothic", "IPAPGothic", sans-serif';
    }
  };

  VelColSet.prototype.press = function (pt) {
    if (this.greyed) return;
    var lay = this.layout();
    for (var i = 0; i < lay.length; ++i) {
      var s = this.slots[i], k = lay[i].knob;
      if (s.min < s.max && pt.x >= k.left - 3 && pt.x < k.right + 3 && pt.y >= k.top - 3 && pt.y < k.bottom + 3)
        this.drag = { slot: i, start: pt, offset: 0, saved: s.value };
    }
    this.draw();
  };

  VelColSet.prototype.move = function (pt) {
    if (this.greyed || !this.drag) return;
    var gr = this.layout()[this.drag.slot].groove;
    if (pt.x < gr.left - 24 || pt.x >= gr.right + 24 || pt.y < gr.top - 24 || pt.y >= gr.bottom + 24) {
      this.slots[this.drag.slot].value = this.drag.saved;
      this.drag.offset = 0;
    } else {
      this.drag.offset = pt.x - this.drag.start.x;
    }
    this.draw();
  };

  VelColSet.prototype.release = function () {
    if (this.greyed || !this.drag) return;
    var i = this.drag.slot, s = this.slots[i], l = this.layout()[i];
    var k = this.knobOf(i, l);
    var p = Math.max(0, (k.left - l.track.left + 0.5) / (l.w - kKnob));
    var v = s.min + Math.trunc(Math.pow(p, 1 / s.exponent) * (s.max - s.min));
    s.value = Math.max(s.min, Math.min(s.max, v));
    this.drag = null;
    this.draw();
    this.element.dispatchEvent(new Event('ValueChanged'));
  };

  window.VelColSet = VelColSet;
})();
