// The whole road of a notification between script and another process, both ways, as the
// add-on uses it: queue delivery (zl_setusingctypes), zl_StartNamedPipeServer, a worker draining
// zl_get_javascript_message, and zl_SendNamedPipeMessageToAll.
import './private_run.mjs';  // first: private bus names and folders for this run
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lib, koffi, zl_free } from './zl.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const setusingctypes = lib.func('void zl_setusingctypes()');
const start = lib.func('bool zl_StartNamedPipeServer()');
const sendToAll = lib.func('bool zl_SendNamedPipeMessageToAll(const char *m)');
const numClients = lib.func('int zl_NamedPipeNumClients()');
const getMessage = lib.func('void *zl_get_javascript_message()');
const closeHandle = lib.func('void zl_close_javascript_message_handle()');

// Blocking read on a worker thread, as the add-on's worker does.
function nextMessage() {
  return new Promise((resolve, reject) => {
    getMessage.async((err, ptr) => {
      if (err) return reject(err);
      if (ptr === null) return resolve(null);
      const text = koffi.decode(ptr, 'char', -1);
      zl_free(ptr);
      resolve(text);
    });
  });
}

// Next message that is not null (a pending wake-up with nothing queued answers null).
async function nextText(timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const m = await Promise.race([nextMessage(), new Promise((r) => setTimeout(() => r(undefined), deadline - Date.now()))]);
    if (m === undefined) break;
    if (m !== null) return m;
  }
  throw new Error('no message arrived');
}

// A participant process; resolves with its JSON lines when it exits.
function participant(args, onLine = () => {}) {
  const child = spawn(process.execPath, [path.join(here, 'participant.mjs'), ...args], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      lines.push(line);
      onLine(line);
    }
  });
  const done = new Promise((resolve) => child.on('exit', () => resolve(lines)));
  // Tells it to leave (its standard input ends) and waits for its lines.
  const finish = () => {
    child.stdin.end();
    return done;
  };
  return { child, done, finish };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the add-on session on the bus', async (t) => {
  await t.test('no table is open before the server starts', () => {
    assert.equal(numClients(), -1);
  });

  await t.test('starting the server reports pipeinitdone rc 0, once', async () => {
    setusingctypes();
    assert.equal(start(), true);
    assert.equal(await nextText(3000), '<pipeinitdone rc="0"/>');
    assert.equal(start(), true);  // a second start sends no second pipeinitdone
    assert.ok(numClients() >= 1);
  });

  await t.test('a broadcast logout from another process arrives as <logout/>', async () => {
    const p = participant(['desktop', '--send', 'logout']);
    assert.equal(await nextText(), '<logout/>');
    const lines = await p.finish();
    assert.deepEqual(lines.find((l) => 'sent' in l), { sent: 'logout', code: 0 });
  });

  await t.test('a login with non-Latin-1 letters reaches script whole, in UTF-8', async () => {
    const user = 'Ωμέγα 密码 ü';
    const p = participant(['desktop', '--send', 'login', user, 'pw&"<>']);
    const text = await nextText();
    // The bus hands every login on with data0 to data4, missing ones empty.
    assert.equal(text, `<login data0="${user}" data1="pw&amp;&quot;&lt;&gt;" data2="" data3="" data4=""/>`);
    await p.finish();
  });

  await t.test('script notifications reach the other process; junk is not sent', async () => {
    let joined;
    const ready = new Promise((r) => (joined = r));
    const p = participant(['desktop', '--until', 'openvault'], (l) => l.ready && joined());
    await ready;
    assert.equal(sendToAll('not a message'), true);
    assert.equal(sendToAll('<openvault/>0'), true);  // trailing "0" dropped; logged in, so sent
    const lines = await p.done;
    const received = lines.filter((l) => 'received' in l).map((l) => l.received);
    assert.deepEqual(received, ['openvault']);
  });

  await t.test('closing the handle releases a blocked reader with null', async () => {
    const pending = nextMessage();
    await sleep(200);
    closeHandle();
    assert.equal(await pending, null);
  });
});
