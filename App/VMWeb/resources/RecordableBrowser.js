// The recordable browser's page script. It runs in every frame, in the host's own script world, so the page's own
// scripts cannot see or call it. The top frame talks to the host over the web channel object "orvekBrowser"; a
// sub-frame greets and posts through the top frame, which numbers it and relays the host's calls back to it.
(function () {
  'use strict';
  if (window.__orvekRB) return;
  var isTop = window === window.top;
  var tracking = false;
  var pending = [];        // messages not yet handed over (kept while the channel is not ready)
  var host = null;         // the channel object, top frame only
  var childFrames = [];    // top frame: [{id, win}]
  var nextFrameId = 1;
  var laterHellos = [];    // top frame: sub-frame greetings that came before the channel
  var editing = null;      // {el, before, html}
  var MAX_TEXT = 2000;

  function clip(s) { s = String(s == null ? '' : s); return s.length > MAX_TEXT ? s.slice(0, MAX_TEXT) : s; }
  // Fields whose contents never leave the page: passwords, one-time codes and payment cards.
  function isSecret(el) {
    if (!el || !el.getAttribute) return false;
    var type = (el.getAttribute('type') || '').toLowerCase();
    var auto = (el.getAttribute('autocomplete') || '').toLowerCase();
    if (type === 'password') return true;
    return auto.split(/\s+/).some(function (w) { return w === 'one-time-code' || w.indexOf('cc-') === 0; });
  }
  function hasSecretInside(el) {
    if (!el || !el.querySelector) return false;
    return !!el.querySelector('input[type=password i], [autocomplete*="one-time-code"], [autocomplete*="cc-"]');
  }
  function selectorOf(el) {
    if (!el || el.nodeType !== 1) return '';
    if (el.id) return '#' + CSS.escape(el.id);
    var parts = [];
    for (var n = el; n && n.nodeType === 1 && parts.length < 6; n = n.parentElement) {
      var p = n.tagName.toLowerCase();
      if (n.id) { parts.unshift('#' + CSS.escape(n.id)); break; }
      var parent = n.parentElement;
      if (parent) {
        var same = Array.prototype.filter.call(parent.children, function (c) { return c.tagName === n.tagName; });
        if (same.length > 1) p += ':nth-of-type(' + (same.indexOf(n) + 1) + ')';
      }
      parts.unshift(p);
    }
    return parts.join(' > ');
  }
  function describe(el) {
    if (!el || el.nodeType !== 1) return undefined;
    var r = el.getBoundingClientRect();
    var d = { selector: selectorOf(el), tag: el.tagName.toLowerCase(),
              rect: { x: r.x, y: r.y, width: r.width, height: r.height } };
    if (el.id) d.id = el.id;
    if (el.classList && el.classList.length) d.classes = Array.prototype.slice.call(el.classList, 0, 10);
    if (!isSecret(el) && !hasSecretInside(el)) {
      var t = (el.innerText || el.value || '').trim();
      if (t) d.text = clip(t).slice(0, 200);
    }
    var attrs = {};
    ['name', 'href', 'type', 'role', 'aria-label', 'placeholder'].forEach(function (a) {
      var v = el.getAttribute(a); if (v != null) attrs[a] = clip(v).slice(0, 200);
    });
    d.attributes = attrs;
    return d;
  }

  function send(msg) {
    var body = JSON.stringify(msg);
    if (isTop) {
      if (host) host.post(body, 0, '', function () {}); else pending.push(body);
    } else {
      window.top.postMessage({ __orvekRB: 'post', body: body }, '*');
    }
  }
  function report(type, fields) {
    var msg = fields || {};
    msg.type = type; msg.ts = Date.now();
    if (tracking || 'tracked' in msg) send(msg);
  }

  // Tracking.
  document.addEventListener('click', function (e) {
    if (!tracking) return;
    report('click', { element: describe(e.target), x: e.pageX, y: e.pageY });
  }, true);
  document.addEventListener('change', function (e) {
    if (!tracking || isSecret(e.target)) return;
    report('input', { element: describe(e.target), text: clip(e.target.value) });
  }, true);
  document.addEventListener('mouseup', function () {
    if (!tracking) return;
    var s = window.getSelection && String(window.getSelection() || '');
    if (s && s.trim()) report('selection', { text: clip(s) });
  }, true);
  var lastContext = null;
  document.addEventListener('contextmenu', function (e) {
    lastContext = e.target;
    var msg = { type: 'contextmenu', ts: Date.now(), element: describe(e.target) };
    if (editing) msg.editing = true;
    send(msg);
  }, true);

  // Editing.
  function editStart(el) {
    if (!el || isSecret(el) || hasSecretInside(el)) return;
    if (editing) finishEditing(false);
    editing = { el: el, before: el.innerText, html: el.innerHTML, was: el.getAttribute('contenteditable') };
    el.setAttribute('contenteditable', 'true');
    el.focus();
    send({ type: 'edit_start', ts: Date.now(), element: describe(el), mode: 'element', tracked: true,
           text: clip(editing.before) });
  }
  function finishEditing(cancel) {
    if (!editing) return;
    var e = editing; editing = null;
    if (cancel) e.el.innerHTML = e.html;
    if (e.was == null) e.el.removeAttribute('contenteditable'); else e.el.setAttribute('contenteditable', e.was);
    var msg = { type: cancel ? 'edit_cancel' : 'edit', ts: Date.now(), element: describe(e.el), mode: 'element',
                tracked: true, before: clip(e.before) };
    if (!cancel) { msg.after = clip(e.el.innerText); msg.html_before = clip(e.html); msg.html_after = clip(e.el.innerHTML); }
    send(msg);
  }
  function setPageEditable(on) {
    document.designMode = on ? 'on' : 'off';
    send({ type: 'page_editable', ts: Date.now(), text: on ? 'on' : 'off', tracked: true });
  }

  var api = {
    setTracking: function (on) { tracking = !!on; relayAll('setTracking', [!!on]); return true; },
    wrapUp: function () { var out = pending.slice(); pending = []; return out; },
    finishEditing: function (cancel) { finishEditing(!!cancel); return true; },
    setPageEditable: function (on) { setPageEditable(!!on); return true; },
    editContextTarget: function () { editStart(lastContext); return true; },
    // Top frame: the host's calls for a numbered sub-frame.
    relay: function (frameId, name, args, token) {
      var f = childFrames.filter(function (c) { return c.id === frameId; })[0];
      if (f) f.win.postMessage({ __orvekRB: 'call', name: name, args: args || [], token: token }, '*');
      return true;
    }
  };
  function relayAll(name, args) {
    childFrames.forEach(function (c) { c.win.postMessage({ __orvekRB: 'call', name: name, args: args }, '*'); });
  }
  Object.defineProperty(window, '__orvekRB', { value: api, configurable: false, enumerable: false });

  // Is `win` one of this window's sub-frames, at any depth?
  function isDescendant(win, root, depth) {
    if (depth > 8) return false;
    for (var i = 0; i < root.frames.length; i++) {
      var f = root.frames[i];
      if (f === win || isDescendant(win, f, depth + 1)) return true;
    }
    return false;
  }

  function onMessage(e) {
    var d = e.data;
    if (!d || typeof d !== 'object' || typeof d.__orvekRB !== 'string') return;
    if (isTop) {
      // Only a registered sub-frame may post; the top window (and so the page's own scripts there) may not.
      if (e.source === window || !isDescendant(e.source, window, 0)) return;
      var known = childFrames.filter(function (c) { return c.win === e.source; })[0];
      if (d.__orvekRB === 'hello' && !host) {
        laterHellos.push(e);
      } else if (d.__orvekRB === 'hello' && !known) {
        known = { id: nextFrameId++, win: e.source };
        childFrames.push(known);
        if (childFrames.length > 64) childFrames.splice(1, childFrames.length - 64);
        host.post(d.body, known.id, String(d.url || ''), function (answer) {
          e.source.postMessage({ __orvekRB: 'tracking', on: !!(answer && answer.tracking) }, '*');
        });
      } else if (d.__orvekRB === 'post' && known && typeof d.body === 'string') {
        host.post(d.body, known.id, '', function () {});
      } else if (d.__orvekRB === 'answer' && known && host) {
        host.answer(Number(d.token), Array.isArray(d.result) ? d.result.filter(function (x) {
          return typeof x === 'string'; }) : []);
      }
    } else if (e.source === window.top) {
      if (d.__orvekRB === 'tracking') tracking = !!d.on;
      if (d.__orvekRB === 'call' && typeof api[d.name] === 'function' && d.name !== 'relay') {
        var result = api[d.name].apply(null, d.args || []);
        if (d.token != null) window.top.postMessage({ __orvekRB: 'answer', token: d.token, result: result }, '*');
      }
    }
  }
  window.addEventListener('message', onMessage);

  function greet() {
    var hello = JSON.stringify({ type: 'hello', ts: Date.now() });
    if (isTop) {
      host.post(hello, 0, '', function (answer) { tracking = !!(answer && answer.tracking); });
    } else {
      window.top.postMessage({ __orvekRB: 'hello', body: hello, url: String(location.href) }, '*');
    }
  }
  if (isTop) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.orvekBrowser;
      greet();
      pending.forEach(function (b) { host.post(b, 0, '', function () {}); });
      pending = [];
      var later = laterHellos; laterHellos = [];
      later.forEach(onMessage);
    });
  } else {
    greet();
  }
})();
