// The library for the extension's pages: the same names as the Node client (addon/zl.mjs) —
// stringFn(name, argc) and boolFn(name, argc) give a function per export — but each call goes
// through the background's port to the native host and returns a promise of the export's own
// result (a string, null for a NULL result, true/false, a number). A protocol error (unknown
// call, wrong arguments, the host gone) rejects with an Error whose code is the host's.
//
//   const zl = connect();                 // starts the host if it is not running yet
//   const encrypt = zl.stringFn('zl_encrypt', 2);
//   await encrypt(key, text);
//   zl.onBus((text) => ...);              // every sign-on bus message the host hands on
//   zl.onHost(({state, detail}) => ...);  // starting, running, missing, forbidden, stopped
const api = globalThis.browser ?? globalThis.chrome;

export class HostError extends Error {
  constructor(error) {
    super(error.message || error.code);
    this.code = error.code;
  }
}

export function connect() {
  const port = api.runtime.connect({ name: 'zl' });
  const waiting = new Map();
  const busListeners = [];
  const hostListeners = [];
  let nextId = 1;
  let host = { state: 'stopped', detail: '' };
  let closed = false;

  port.onMessage.addListener((msg) => {
    if (msg.type === 'reply') {
      const w = waiting.get(msg.id);
      if (!w) return;
      waiting.delete(msg.id);
      if (msg.error) w.reject(new HostError(msg.error));
      else w.resolve(msg.result);
    } else if (msg.type === 'event') {
      if (msg.event.event === 'bus') for (const f of busListeners) f(msg.event.message);
    } else if (msg.type === 'host') {
      host = { state: msg.state, detail: msg.detail };
      for (const f of hostListeners) f(host);
    } else if (msg.type === 'host-error') {
      for (const f of hostListeners) f({ ...host, error: msg.error });
    }
  });
  port.onDisconnect.addListener(() => {
    closed = true;
    for (const w of waiting.values()) w.reject(new HostError({ code: 'host_gone', message: 'the extension closed' }));
    waiting.clear();
  });

  function call(name, ...args) {
    if (closed) return Promise.reject(new HostError({ code: 'host_gone', message: 'disconnected' }));
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      port.postMessage({ type: 'call', id, call: name, args });
    });
  }

  // Arguments past argc are dropped and missing ones are NULL, as a C call through the FFI would see them.
  const fixed = (name, argc) => (...args) =>
    call(name, ...Array.from({ length: argc }, (_, i) => (args[i] === undefined ? null : args[i])));

  port.postMessage({ type: 'start' });
  return {
    call,
    stringFn: fixed,
    boolFn: fixed,
    intFn: fixed,
    voidFn: fixed,
    // One message for many calls of one export: [[args...], ...] -> results in order.
    batch: (name, argLists) => call('batch', name, argLists),
    onBus: (f) => busListeners.push(f),
    onHost: (f) => {
      hostListeners.push(f);
      f(host);
    },
    get host() {
      return host;
    },
    // Ends the running host (if any) and starts a new one.
    restart: () => port.postMessage({ type: 'restart' }),
    stop: () => port.postMessage({ type: 'stop' }),
    close: () => port.disconnect(),
  };
}
