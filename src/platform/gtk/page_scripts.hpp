#pragma once

// Scripts the shell puts into its own pages, top frame only and only on pages of the
// app's scheme.

namespace korvane {

// The page's shell object, as the shell's evaluated calls name it.
inline constexpr const char* shell_object = "window.__KORVANE_SHELL__";

// Main world: the page's way to the back end. Calls go out as window messages to the
// relay below; answers, events and channel bytes come back by evaluated calls of the
// three "__" functions of the shell object, with JSON as text.
inline constexpr const char* shell_object_script = R"JS((() => {
  if (window.__KORVANE_SHELL__) return;
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const decode = typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const raw = atob(text);
        const bytes = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
        return bytes;
      };
  const runCallback = (id, data) => {
    const callback = callbacks.get(id);
    if (callback) callback(data);
  };
  const shell = {
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        let text;
        try {
          text = JSON.stringify(args ?? {});
        } catch (error) {
          reject(String(error));
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        window.postMessage({ __korvaneIpc: id + '\n' + cmd + '\n' + text }, '*');
      });
    },
    registerCallback(callback, once = false) {
      const id = nextId++;
      callbacks.set(id, (data) => {
        if (once) callbacks.delete(id);
        if (callback) callback(data);
      });
      return id;
    },
    dropCallback(id) {
      callbacks.delete(id);
    },
    __reply(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (!ok) {
        call.reject(text);
        return;
      }
      let value;
      try {
        value = JSON.parse(text);
      } catch (error) {
        call.reject(String(error));
        return;
      }
      call.resolve(value);
    },
    __event(handlers, event, payloadText) {
      for (const id of handlers) runCallback(id, { event, id, payload: JSON.parse(payloadText) });
    },
    __channel(id, index, base64) {
      runCallback(id, { index, bytes: decode(base64) });
    },
  };
  Object.defineProperty(window, '__KORVANE_SHELL__', { value: Object.freeze(shell) });
})();)JS";

// Named world: the only holder of the message handler. It relays a call only when the
// page's own window posted it, never a frame's.
inline constexpr const char* relay_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.korvane;
  window.addEventListener('message', (event) => {
    if (event.source !== window) return;
    const data = event.data;
    if (data === null || typeof data !== 'object' || typeof data.__korvaneIpc !== 'string') return;
    handler.postMessage(data.__korvaneIpc);
  });
})();)JS";

}  // namespace korvane
