// Asks the host for one encryption and records what came back: a result, a message, or how the
// port ended.
'use strict';
const api = globalThis.browser ?? globalThis.chrome;
globalThis.probe = new Promise((resolve) => {
  let port;
  try {
    port = api.runtime.connectNative('org.zephlock.zlxpcom');
  } catch (e) {
    resolve({ thrown: String(e && e.message) });
    return;
  }
  const messages = [];
  port.onMessage.addListener((m) => messages.push(m));
  port.onDisconnect.addListener(() => {
    const err = (api.runtime.lastError && api.runtime.lastError.message) || (port.error && port.error.message) || '';
    resolve({ messages, disconnected: err });
  });
  port.postMessage({ id: 1, call: 'zl_encrypt', args: ['603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4', 'x'] });
});
