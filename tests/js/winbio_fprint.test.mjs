// One store and one verify through the exports, as the add-on's script makes them, with the
// system's fingerprint daemon and a virtual reader on a private system bus (Linux; the rig is
// tests/unlock/fprint_rig.py, skipped where the machine lacks fprintd or python3-dbusmock).
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { lib, koffi, zl_free } from './zl.mjs';

const rigScript = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'unlock', 'fprint_rig.py');
const storeData = lib.func('bool zl_winbio_store_data(const char *, const char *, const char *, const char *)');
const verifyUser = lib.func('void *zl_winbio_verify_user(const char *, const char *, const char *, const char *)');
const hasFingerprints = lib.func('bool zl_winbio_has_fingerprints()');

// The blocking exports run on koffi's worker thread while this thread drives the reader.
function inBackground(fn, ...args) {
  return new Promise((resolve, reject) => fn.async(...args, (err, res) => (err ? reject(err) : resolve(res))));
}

// The rig's output, line by line, and a way to wait for the next line with a given start.
function driveRig(rig) {
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: rig.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  return async (prefix) => {
    for (;;) {
      const at = lines.findIndex((l) => l.startsWith(prefix));
      if (at >= 0) return lines.splice(0, at + 1).pop();
      if (rig.exitCode !== null) return null;
      await new Promise((resolve) => waiters.push(resolve));
    }
  };
}

test('store and verify with the fingerprint daemon', { skip: process.platform === 'win32' }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zlfprint-'));
  const savedBus = process.env.DBUS_SYSTEM_BUS_ADDRESS;
  const savedData = process.env.XDG_DATA_HOME;
  const rig = spawn('/usr/bin/python3', [rigScript, dir, 'enrolled'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => rig.on('exit', resolve));
  rig.on('error', () => {});
  try {
    const next = driveRig(rig);
    const first = await next('');
    if (first === null || first.startsWith('skip ')) {
      t.skip(first ? first.slice(5) : 'needs /usr/bin/python3');
      return;
    }
    assert.match(first, /^bus /);
    process.env.DBUS_SYSTEM_BUS_ADDRESS = first.slice(4);
    fs.mkdirSync(path.join(dir, 'data'), { mode: 0o700 });
    process.env.XDG_DATA_HOME = path.join(dir, 'data');
    assert.equal(hasFingerprints(), true);

    const login = 'bob@example.org|p\u00e4ss w\u00f6rd';
    const stored = inBackground(storeData, login, 'Unlock', 'Touch the reader', 'Not now');
    rig.stdin.write('scan finger-a\n');
    assert.equal(await next('sent'), 'sent');
    assert.equal(await stored, true);

    const verified = inBackground(verifyUser, null, null, null, null);
    rig.stdin.write('scan finger-a\n');
    assert.equal(await next('sent'), 'sent');
    const ptr = await verified;
    assert.notEqual(ptr, null);
    const released = koffi.decode(ptr, 'char', -1);
    zl_free(ptr);
    assert.equal(released, login);
  } finally {
    rig.stdin.end('quit\n');
    assert.equal(await exited, 0);
    if (savedBus === undefined) delete process.env.DBUS_SYSTEM_BUS_ADDRESS;
    else process.env.DBUS_SYSTEM_BUS_ADDRESS = savedBus;
    if (savedData === undefined) delete process.env.XDG_DATA_HOME;
    else process.env.XDG_DATA_HOME = savedData;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
