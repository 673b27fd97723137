/*
 * Builds the script that gives a page its invoke, listen and emit functions. invoke turns its
 * arguments into a POST body and the response into a value or a thrown reason. listen and the
 * unlisten function it returns both go through invoke, while emit is called from the native side
 * and runs the matching handlers inside the page.
 */
#include "desktop_shell/shell.h"

namespace desktop_shell {

// Commands go as a fetch POST to ipc://localhost/<command>: script messages
// cannot carry bytes. A text body (JSON) is sent as text/plain and a byte
// array with no type, so neither needs a CORS preflight.
std::string_view page_interface_script() {
  // The early return keeps a second run from redefining the property, which is not configurable
  // and would throw. listeners.delete is true only the first time, so calling an unlisten function
  // twice sends one request. emit walks a copy of the map, so handlers may add or remove listeners
  // while it runs, and one that throws does not stop the rest.
  static constexpr std::string_view kScript = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__VELKORA_SHELL__')) return;
  const listeners = new Map();
  const fetchRef = window.fetch.bind(window);
  const toBody = (args) => {
    if (args instanceof Uint8Array) return args;
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return JSON.stringify(args === undefined ? {} : args);
  };
  const invoke = async (command, args) => {
    const response = await fetchRef('ipc://localhost/' + encodeURIComponent(String(command)), {
      method: 'POST',
      body: toBody(args),
    });
    const type = response.headers.get('Content-Type') || '';
    if (response.status === 200) {
      if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
      return JSON.parse(await response.text());
    }
    const text = await response.text();
    let reason;
    try {
      reason = JSON.parse(text);
    } catch (_) {
      reason = text || 'ipc status ' + response.status;
    }
    throw reason;
  };
  const listen = async (event, handler) => {
    const id = await invoke('plugin:event|listen', { event: String(event) });
    listeners.set(id, { event: String(event), handler });
    return async () => {
      if (listeners.delete(id)) await invoke('plugin:event|unlisten', { event: String(event), id });
    };
  };
  const emit = (event, payload) => {
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.freeze(invoke);
  Object.freeze(listen);
  Object.freeze(emit);
  const shell = Object.create(null);
  Object.defineProperty(shell, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(shell, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(shell, 'emit', { value: emit, enumerable: false });
  Object.freeze(shell);
  Object.defineProperty(window, '__VELKORA_SHELL__', { value: shell, writable: false, configurable: false, enumerable: false });
})();
)JS";
  // The view points at a literal that lives as long as the program.
  return kScript;
}

}  // namespace desktop_shell
