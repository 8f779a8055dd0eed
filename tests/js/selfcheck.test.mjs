// The extension page's cryptography self-check, run in process through the FFI: its fixed
// vectors hold for the library on this target, and a check that fails says so.
import './private_run.mjs';
import test from 'node:test';
import assert from 'node:assert/strict';
import { lib, koffi, stringFn, boolFn, zl_free } from './zl.mjs';
import { bindLibrary } from '../../addon/extension/session_core.mjs';
import { runSelfCheck } from '../../addon/extension/selfcheck.mjs';

const pbkdf2Raw = lib.func('void *zl_pbkdf2(const char *, const char *, int, int)');
const pbkdf2 = (...args) => {
  const p = pbkdf2Raw(...args);
  if (p === null) return null;
  const text = koffi.decode(p, 'char', -1);
  zl_free(p);
  return text;
};
const zl = bindLibrary({ stringFn, boolFn }, { pbkdf2 });

test('every self-check passes against the library', async () => {
  const rows = await runSelfCheck(zl);
  assert.deepEqual(rows.map((r) => r.name), ['SHA-256', 'PBKDF2-HMAC-SHA-256', 'AES text, ECB', 'AES text, CBC', 'RSA-2048']);
  for (const r of rows) assert.equal(r.ok, true, `${r.name}: ${r.detail}`);
});

test('a wrong result fails its check and only that one', async () => {
  const cases = [
    ['SHA-256', { sha256: () => '00' }],
    ['PBKDF2-HMAC-SHA-256', { pbkdf2: () => '' }],
    ['AES text, ECB', { decrypt: () => null }],
    ['AES text, CBC', { encryptcbc: () => '!AAECAwQFBgcICQoLDA0ODw==|AAAA' }],
    ['RSA-2048', { verify: () => true }],
  ];
  for (const [name, broken] of cases) {
    const rows = await runSelfCheck({ ...zl, ...broken });
    assert.deepEqual(rows.filter((r) => !r.ok).map((r) => r.name), [name]);
  }
});
