// The add-on session: plays the browser add-on's script against the library, exactly as the
// real script uses it. It loads the library by path, selects queue delivery, joins the sign-on
// bus, drains bus messages on a worker (the blocking zl_get_javascript_message), does its vault
// cryptography, and answers bus messages with its own notifications.
//
//   node session.mjs [--seconds N]     (ZLXPCOM_LIB selects the library; default: the native build)
//
// It ends after a "logout" arrives, or after N seconds (default 60).
import { lib, koffi, stringFn, boolFn, libraryPath } from './zl.mjs';
import { bindLibrary, createSession } from './extension/session_core.mjs';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 60;
const started = Date.now();
const stamp = () => `[${((Date.now() - started) / 1000).toFixed(2).padStart(6)}s]`;
const say = (who, text) => console.log(`${stamp()} ${who.padEnd(14)} ${text}`);

const take = (ptr) => {
  if (ptr === null) return null;
  const s = koffi.decode(ptr, 'char', -1);
  zl.free(ptr);
  return s;
};

const pbkdf2 = lib.func('void *zl_pbkdf2(const char *pw, const char *salt, int iterations, int unused)');
const zl = {
  ...bindLibrary({ stringFn, boolFn }, { pbkdf2: (...args) => take(pbkdf2(...args)) }),
  setusingctypes: lib.func('void zl_setusingctypes()'),
  startServer: lib.func('bool zl_StartNamedPipeServer()'),
  sendToAll: lib.func('bool zl_SendNamedPipeMessageToAll(const char *m)'),
  numClients: lib.func('int zl_NamedPipeNumClients()'),
  getMessage: lib.func('void *zl_get_javascript_message()'),
  closeMessages: lib.func('void zl_close_javascript_message_handle()'),
  free: lib.func('void zl_free(void *p)'),
};

// The session's logic (vault, keys, answers to bus messages) is the one the extension's page runs.
const session = createSession({
  zl,
  bus: { send: (text) => zl.sendToAll(text), participants: () => zl.numClients() },
  say,
});

// ---- bus messages ----------------------------------------------------------------------------
let running = true;

function drain() {
  if (!running) return finish();
  zl.getMessage.async((err, ptr) => {
    const msg = err ? null : take(ptr);
    if (msg === null) return setImmediate(drain);
    session.onMessage(msg).then(() => {
      if (session.state.over) running = false;
      setImmediate(drain);
    });
  });
}

function finish() {
  zl.closeMessages();
  say('script', 'session over');
  process.exit(0);
}

say('script', `loading ${libraryPath()}`);
await session.accountKeys();
zl.setusingctypes();
say('script', `StartNamedPipeServer -> ${zl.startServer()}`);
drain();
setTimeout(() => {
  say('script', `no logout within ${seconds}s`);
  running = false;
  zl.closeMessages();
  setTimeout(finish, 500);
}, seconds * 1000).unref();
