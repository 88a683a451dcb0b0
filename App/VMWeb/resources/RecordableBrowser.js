// The recordable browser's page script. It runs in every frame, in the host's own script world, so the page's own
// scripts cannot see or call it. Nothing it says travels through the page: the top frame talks to the host over the
// web channel object "orvekBrowser"; a sub-frame writes its messages to its console as lines that begin with the
// host's key, which only this world holds (the host takes those lines for itself, and no page can read another
// world's console). The host's calls for a sub-frame come through the top frame, posted to that frame's window and
// origin only, and carry the sub-frame's own call key, which only the sub-frame and the host know.
(function () {
  'use strict';
  if (window.__orvekRB) return;
  var HOST_KEY = '__ORVEK_RB_HOST_KEY__';  // put in by the host when it installs the script
  var isTop = window === window.top;
  var tracking = false;
  var pending = [];        // top frame: messages not yet handed over (kept while the channel is not ready)
  var host = null;         // the channel object, top frame only
  var childFrames = {};    // top frame: sub-frame windows by their public tag
  var conflicted = {};     // top frame: tags more than one window claimed (nothing goes to either)
  var waitingCalls = {};   // top frame: calls for tags whose window has not registered yet
  var toConsole = console.debug.bind(console);
  function randomKey() {
    var a = new Uint32Array(4);
    crypto.getRandomValues(a);
    return Array.prototype.map.call(a, function (x) { return ('00000000' + x.toString(16)).slice(-8); }).join('');
  }
  var callKey = isTop ? '' : randomKey();   // the host's calls for this sub-frame carry it
  var frameTag = isTop ? '' : randomKey();  // how the top frame finds this sub-frame's window (not secret)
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

  function toHost(fields) {
    fields.frame = callKey;
    toConsole('orvek-rb:' + HOST_KEY + ' ' + JSON.stringify(fields));
  }
  function send(msg) {
    var body = JSON.stringify(msg);
    if (isTop) {
      if (host) host.post(body, function () {}); else pending.push(body);
    } else {
      toHost({ body: body });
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
    setTracking: function (on) { tracking = !!on; return true; },
    wrapUp: function () { var out = pending.slice(); pending = []; return out; },
    finishEditing: function (cancel) { finishEditing(!!cancel); return true; },
    setPageEditable: function (on) { setPageEditable(!!on); return true; },
    editContextTarget: function () { editStart(lastContext); return true; },
    // Top frame: a host call for the sub-frame registered under `tag`, posted to its window and origin only.
    relay: function (tag, origin, key, name, args, token) {
      if (typeof tag !== 'string' || typeof origin !== 'string' || origin === 'null' || conflicted[tag]) return false;
      var call = { __orvekRB: 'call', key: key, name: name, args: args || [], token: token };
      var win = childFrames[tag];
      if (win) win.postMessage(call, origin);
      else (waitingCalls[tag] = waitingCalls[tag] || []).push([call, origin]);
      return true;
    }
  };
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
      // A sub-frame's window says which tag it has; the page's own scripts in the top window may not.
      if (d.__orvekRB !== 'frame' || typeof d.tag !== 'string') return;
      if (e.source === window || !isDescendant(e.source, window, 0)) return;
      var known = childFrames[d.tag];
      if (conflicted[d.tag] || (known && known !== e.source)) {
        conflicted[d.tag] = true;
        delete childFrames[d.tag];
        delete waitingCalls[d.tag];
        return;
      }
      childFrames[d.tag] = e.source;
      var calls = waitingCalls[d.tag] || [];
      delete waitingCalls[d.tag];
      calls.forEach(function (c) { e.source.postMessage(c[0], c[1]); });
    } else if (e.source === window.top && d.__orvekRB === 'call' && d.key === callKey &&
               typeof api[d.name] === 'function' && d.name !== 'relay') {
      var result = api[d.name].apply(null, Array.isArray(d.args) ? d.args : []);
      if (d.token != null) toHost({ answer: Number(d.token), result: result });
    }
  }
  window.addEventListener('message', onMessage);

  function greet() {
    var hello = JSON.stringify({ type: 'hello', ts: Date.now() });
    if (isTop) {
      host.post(hello, function (answer) { tracking = !!(answer && answer.tracking); });
      return;
    }
    toHost({ body: hello, tag: frameTag, url: String(location.href), origin: String(location.origin) });
    // The top frame learns which window has the tag; it is posted to the top's own origin only.
    var ancestors = location.ancestorOrigins;
    var topOrigin = ancestors && ancestors.length ? ancestors[ancestors.length - 1] : '';
    if (topOrigin && topOrigin !== 'null') window.top.postMessage({ __orvekRB: 'frame', tag: frameTag }, topOrigin);
  }
  if (isTop) {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.orvekBrowser;
      greet();
      pending.forEach(function (b) { host.post(b, function () {}); });
      pending = [];
    });
  } else {
    greet();
  }
})();
