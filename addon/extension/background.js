// The extension's background: owns the one port to the native host and shares it with the
// extension's pages. A page connects with runtime.connect({name: 'zl'}); its requests go to the
// host under ids of the background's own (pages choose theirs freely), replies go back to the
// page that asked, and the host's unsolicited messages (bus events) go to every page. The host
// runs while at least one page is connected: when the last page goes, the port is closed, which
// ends the host's input and so the host (it leaves the sign-on bus on the way out).
//
// Classic script on purpose: Chromium runs it as the service worker, Firefox as the background
// script, both from the same manifest.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'org.zephlock.zlxpcom';

const pages = new Set();
let host = null;          // the native port, or null
let hostState = { state: 'stopped', detail: '' };
let nextId = 1;
const pending = new Map(); // our id -> { page, id: the page's id }

function tell(page, message) {
  try {
    page.postMessage(message);
  } catch {
    // the page went away meanwhile; its onDisconnect cleans up
  }
}

function broadcast(message) {
  for (const page of pages) tell(page, message);
}

function setState(state, detail = '') {
  hostState = { state, detail };
  broadcast({ type: 'host', ...hostState });
}

// What a browser says when it cannot start or keep the host, as one of the page's states.
function classify(text) {
  if (/not found|no such native application|not installed/i.test(text)) return 'missing';
  if (/forbidden|not allowed|not listed/i.test(text)) return 'forbidden';
  return 'stopped';
}

function startHost() {
  if (host) return;
  let port;
  try {
    port = api.runtime.connectNative(HOST);
  } catch (e) {
    setState(classify(String(e && e.message)), String(e && e.message));
    return;
  }
  host = port;
  setState('starting');
  port.onMessage.addListener((message) => {
    // The browser says nothing when the host starts: its first message is the sign.
    if (hostState.state === 'starting') setState('running');
    if (message && typeof message.event === 'string') {
      broadcast({ type: 'event', event: message });
      return;
    }
    const entry = message && pending.get(message.id);
    if (entry) {
      pending.delete(message.id);
      const reply = { type: 'reply', id: entry.id };
      if ('error' in message) reply.error = message.error;
      else reply.result = message.result;
      tell(entry.page, reply);
      return;
    }
    // A reply nobody asked for: the host's word about the caller or the stream (id null).
    if (message && message.error) {
      const code = message.error.code;
      setState(code === 'forbidden' ? 'forbidden' : hostState.state, message.error.message || code);
      broadcast({ type: 'host-error', error: message.error });
    }
  });
  port.onDisconnect.addListener(() => {
    // Chromium reports through runtime.lastError, Firefox on the port.
    const why = (api.runtime.lastError && api.runtime.lastError.message) || (port.error && port.error.message) || '';
    if (host === port) host = null;
    for (const [id, entry] of pending) {
      tell(entry.page, { type: 'reply', id: entry.id, error: { code: 'host_gone', message: why || 'the host ended' } });
      pending.delete(id);
    }
    const state = hostState.state === 'forbidden' ? 'forbidden' : classify(why);
    setState(state, why || hostState.detail || 'the host ended');
  });
}

function stopHost() {
  if (!host) return;
  const port = host;
  host = null;
  port.disconnect();
  setState('stopped', 'closed by the extension');
}

api.runtime.onConnect.addListener((page) => {
  if (page.name !== 'zl') return;
  pages.add(page);
  tell(page, { type: 'host', ...hostState });
  page.onMessage.addListener((msg) => {
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'start') return startHost();
    if (msg.type === 'stop') return stopHost();
    if (msg.type === 'restart') {
      stopHost();
      return startHost();
    }
    if (msg.type !== 'call') return;
    if (!host) {
      tell(page, { type: 'reply', id: msg.id, error: { code: 'host_gone', message: 'the host is not running' } });
      return;
    }
    const id = nextId++;
    pending.set(id, { page, id: msg.id });
    host.postMessage({ id, call: msg.call, args: msg.args });
  });
  page.onDisconnect.addListener(() => {
    pages.delete(page);
    for (const [id, entry] of pending) if (entry.page === page) pending.delete(id);
    if (pages.size === 0) stopHost();
  });
});

// The toolbar button opens the session page; so does installing the extension, so that the
// user sees at once whether the host is installed and the bus reachable.
const openPage = () => api.tabs.create({ url: api.runtime.getURL('session.html') });
api.action.onClicked.addListener(openPage);
api.runtime.onInstalled.addListener(({ reason }) => {
  if (reason === 'install') openPage();
});
