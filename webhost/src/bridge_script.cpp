// The page side of the bridge, injected at document start into the page's
// top frame. It defines `window.mvHost` (see webhost/README.md) and an
// internal entry object under a per-process random name through which the
// host settles requests and delivers events.
#include "bridge.h"

#include <string>

namespace mv::webhost {
namespace {

// Page template. Its `@HANDLER@`, `@MAX@`, `@ENTRY@` and `@DRAG@` markers are filled in by
// `bridge_script`. `invoke` serialises the arguments and rejects them before posting if the JSON
// text is over the limit. It then parks resolve/reject under a fresh id until the host calls
// `settle`, which ignores an unknown or already settled id. `deliver` iterates over a copy of the
// listener set, so a listener may unlisten during delivery, and one throwing listener does not
// stop the rest. Each `listen` call wraps its handler, so registering the same function twice
// gives two independent entries. The capture-phase mousedown listener ignores double clicks and
// anything but the left button.
constexpr const char* kTemplate = R"JS((function () {
  'use strict';
  if (window.mvHost) return;
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!port) return;
  var MAX = @MAX@;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      if (typeof name !== 'string') { reject('command name must be a string'); return; }
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); }
      catch (e) { reject('arguments are not JSON: ' + (e && e.message)); return; }
      if (text === undefined) text = 'null';
      if (text.length > MAX) { reject('arguments too large'); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try { port.postMessage({ id: id, cmd: name, args: text }); }
      catch (e) { pending.delete(id); reject(String(e)); }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    var key = String(event);
    var set = listeners.get(key);
    if (!set) { set = new Set(); listeners.set(key, set); }
    var entry = function (payload, name) { handler(payload, name); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }

  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (fn) {
      try { fn(payload, event); } catch (e) { console.error('mvHost listener for ' + event + ' failed:', e); }
    });
  }

  function refused(reason) { console.error('mvHost: ' + reason); }

  var host = Object.freeze({
    invoke: invoke,
    listen: listen,
    window: Object.freeze({
      minimise: function () { return invoke('host.minimise'); },
      close: function () { return invoke('host.close'); },
      startDragging: function () { return invoke('host.start_dragging'); },
      hide: function () { return invoke('host.hide'); },
      show: function () { return invoke('host.show'); }
    })
  });
  Object.defineProperty(window, 'mvHost', { value: host, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, '@ENTRY@', {
    value: Object.freeze({ settle: settle, deliver: deliver, refused: refused }),
    enumerable: false, writable: false, configurable: false
  });

  // Drag regions: a left press directly on an element that carries the
  // attribute (not on its children) moves the window.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('@DRAG@')) return;
    if (t.getAttribute('@DRAG@') === 'false') return;
    e.preventDefault();
    invoke('host.start_dragging').catch(function () {});
  }, true);
})();
)JS";

// Replaces every occurrence of `from` in place.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not rescanned. For example, `@A@` replaced by `x@A@` ends instead of looping.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// Builds the page script by filling the template's markers.
std::string bridge_script(const std::string& entry_name) {
  std::string s = kTemplate;
  replace_all(s, "@HANDLER@", std::string(kMessageHandler));
  // The page refuses arguments whose JSON text is longer than this. `check_request` applies the
  // same limit to `args_size`.
  replace_all(s, "@MAX@", std::to_string(kMaxRequestBytes));
  // Becomes a property on `window` and the prefix used by the settle, deliver and refused scripts,
  // as in `window.<name>.settle(...)`. It must therefore be a valid script identifier.
  replace_all(s, "@ENTRY@", entry_name);
  replace_all(s, "@DRAG@", std::string(kDragAttribute));
  return s;
}

}  // namespace mv::webhost
