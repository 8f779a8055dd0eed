// A second bus participant in its own process, standing in for the desktop application. It
// joins the component's bus through the ASO* exports and prints what it receives as JSON lines.
//
//   node participant.mjs NAME [--until ACTION] [--listen MS] [--send ACTION [DATA0 ...]]
// (--send and its values come last.)
//
// Prints {"ready":true} once joined, {"sent":ACTION,"code":N} after sending, and
// {"received":ACTION,"values":[...]} for every delivery. It leaves the bus when its standard
// input ends (the test has seen what it waited for; leaving earlier could stop a send still under
// way), or with --until once ACTION has arrived; --listen (default 20000 ms) bounds the wait.
import './private_run.mjs';
import { lib, koffi } from './zl.mjs';

const args = process.argv.slice(2);
const name = args[0] || 'desktop';
const opt = (flag, fallback) => {
  const i = args.indexOf(flag);
  return i >= 0 ? args[i + 1] : fallback;
};
const listenMs = Number(opt('--listen', '20000'));
const until = opt('--until', null);
const sendAt = args.indexOf('--send');
const send = sendAt >= 0 ? args.slice(sendAt + 1) : null;

const wchar = process.platform === 'win32' ? 'wchar_t' : 'char16_t';
const W = koffi.pointer(wchar);
const ASONotifyData = koffi.struct('ASONotifyData', {
  reserved1: 'uintptr_t', reserved2: 'uintptr_t', reserved3: 'uintptr_t',
  data0: W, data1: W, data2: W, data3: W, data4: W, data5: W, data6: W, data7: W, data8: W, data9: W,
});
const ClientCallback = koffi.proto('int32_t ASOClientCallback(void *action, void *values)');
const setupGlobals = lib.func('void ASOSetupGlobals(const void *m, const void *d)');
const initialize = lib.func(`int32_t ASOInitialize(const ${wchar} *name, ASOClientCallback *cb, uint8_t partner)`);
const uninitialize = lib.func('int32_t ASOUninitialize()');
const notifySimple = lib.func(`int32_t ASONotifySimple(const ${wchar} *a, ` +
  Array(10).fill(`const ${wchar} *`).join(', ') + ')');
const free = lib.func('void zl_free(void *p)');

const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const wide = (p) => (p === null ? null : koffi.decode(p, wchar, -1));

// The callback owns the action and value strings (the library's C heap: zl_free releases them).
const onMessage = koffi.register((actionPtr, valuesPtr) => {
  const action = wide(actionPtr);
  free(actionPtr);
  const list = [];
  if (valuesPtr !== null) {
    const values = koffi.decode(valuesPtr, ASONotifyData);
    for (let i = 0; i < 10; i++) {
      const p = values[`data${i}`];
      list.push(wide(p));
      if (p !== null) free(p);
    }
  }
  out({ received: action, values: list });
  if (action === until) setImmediate(leave);
  return 0;
}, koffi.pointer(ClientCallback));

let left = false;
function leave() {
  if (left) return;
  left = true;
  out({ left: uninitialize() });
  koffi.unregister(onMessage);
  process.exit(0);
}

// The library keeps these pointers, not copies: the buffers stay referenced for the whole process.
const busNames = [Buffer.from('ZEPHLOCK_ASO_MUTEX\0', 'utf16le'), Buffer.from('ZEPHLOCK_ASO_SHARED_DATA\0', 'utf16le')];
setupGlobals(...busNames);
const code = initialize(name, onMessage, 0);
out({ ready: code === 0, code });
if (code !== 0) process.exit(1);

if (send) {
  const data = send.slice(1).concat(Array(10).fill(null)).slice(0, 10);
  out({ sent: send[0], code: notifySimple(send[0], ...data) });
}
process.stdin.on('end', leave);
process.stdin.resume();
setTimeout(leave, listenMs);
