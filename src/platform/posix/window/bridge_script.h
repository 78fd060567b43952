// The page-side API that the host injects into the main frame of its own pages before any page
// script runs: window.__VELMORA__ (frozen). The placeholder @TOKEN@ is replaced by the host's
// per-run channel token (hex digits), which only this script knows: messages without it are
// ignored, so frames without this script cannot reach the host.
//
// Host -> page messages arrive through window.__velmora_deliver(text) as JSON text handed over
// as a function argument, never spliced into script source:
//   {"kind":"event","event":NAME,"payload":...}
//   {"kind":"answer","id":N,"ok":true|false,"value":...}
#pragma once

namespace velmora::platform::gtk {

inline constexpr const char* kBridgeScript = R"JS(
(function () {
  'use strict';
  if (window.top !== window || window.__VELMORA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.velmora;
  if (!channel) return;
  var token = '@TOKEN@';
  var nextCall = 1;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;

  function request(message) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      message.id = id;
      message.token = token;
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function deliver(text) {
    var m = JSON.parse(text);
    if (m.kind === 'answer') {
      var call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.value);
    } else if (m.kind === 'event') {
      var set = listeners.get(m.event);
      if (!set) return;
      Array.from(set.values()).forEach(function (handler) {
        try {
          handler({ event: m.event, payload: m.payload });
        } catch (e) {
          console.error(e);
        }
      });
    }
  }
  Object.defineProperty(window, '__velmora_deliver', { value: deliver });

  function invoke(cmd, args) {
    return request({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
  }
  function windowOp(op) {
    return function () { return invoke('window|' + op); };
  }
  var api = {
    invoke: invoke,
    listen: function (event, handler) {
      var name = String(event);
      var id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(function unlisten() {
        var set = listeners.get(name);
        if (set) set.delete(id);
      });
    },
    window: Object.freeze({
      isMaximized: windowOp('is_maximized'),
      minimize: windowOp('minimize'),
      toggleMaximize: windowOp('toggle_maximize'),
      close: windowOp('close'),
      show: windowOp('show'),
      startDragging: windowOp('start_dragging'),
    }),
  };
  Object.defineProperty(window, '__VELMORA__', { value: Object.freeze(api), enumerable: true });
})();
)JS";

}  // namespace velmora::platform::gtk
