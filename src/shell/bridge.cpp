#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace quilmark::shell {

namespace {
// The page side of the shell. Commands go to the ipc scheme with fetch: a JSON
// text body (a simple request, no preflight) or raw bytes flagged in the
// query. Answers are JSON, or bytes for the commands that answer bytes; a
// failure answers the error's display text and the promise rejects with it.
constexpr const char* kBridge = R"JS(
(function () {
  if (window.__QUILMARK__) return;
  var label = __LABEL__;
  var listeners = new Map();
  function invoke(cmd, args) {
    var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    var url = 'ipc://localhost/' + encodeURIComponent(cmd) + (raw ? '?payload=bytes' : '');
    var body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return fetch(url, { method: 'POST', body: body }).then(function (r) {
      if (!r.ok) return r.text().then(function (t) { throw t; });
      var type = r.headers.get('Content-Type') || '';
      if (type.indexOf('application/octet-stream') === 0) return r.arrayBuffer();
      return r.json();
    });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (p) { handler(p); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }
  var win = {};
  ['close', 'destroy', 'hide', 'minimize', 'set_focus', 'show', 'start_dragging', 'toggle_maximize', 'is_visible',
   'inner_size', 'title'].forEach(function (c) {
    win[c] = function () { return invoke('plugin:window|' + c, {}); };
  });
  win.set_title = function (title) { return invoke('plugin:window|set_title', { title: title }); };
  win.set_size = function (width, height) { return invoke('plugin:window|set_size', { width: width, height: height }); };
  win.set_decorations = function (on) { return invoke('plugin:window|set_decorations', { decorations: !!on }); };
  Object.defineProperty(window, '__QUILMARK__', {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      listen: listen,
      emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload }); },
      emitTo: function (target, event, payload) { return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload === undefined ? null : payload }); },
      window: Object.freeze(win),
      __dispatch: dispatch
    }),
    writable: false,
    configurable: false
  });
})();
)JS";
}  // namespace

std::string bridge_script(std::string_view label) {
    std::string s = kBridge;
    std::string quoted = nlohmann::json(std::string(label)).dump();
    auto pos = s.find("__LABEL__");
    s.replace(pos, 9, quoted);
    return s;
}

}  // namespace quilmark::shell
