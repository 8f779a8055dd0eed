// The add-on's vault value formats, through the C exports as script calls them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { stringFn, boolFn } from './zl.mjs';

const encrypt = stringFn('zl_encrypt', 2);
const decrypt = stringFn('zl_decrypt', 2);
const encryptcbc = stringFn('zl_encryptcbc', 2);
const decryptcbc = stringFn('zl_decryptcbc', 2);
const iscbcencrypted = boolFn('zl_iscbcencrypted', 1);

const key = '603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4';

test('ECB text round trip with UTF-8 text', () => {
  const plain = 'pässwörd ✓ 密码';
  const text = encrypt(key, plain);
  assert.match(text, /^[A-Za-z0-9+/]+=*$/);
  assert.equal(decrypt(key, text), plain);
});

test('CBC text round trip, fresh IV every time', () => {
  const plain = 'correct horse battery staple';
  const a = encryptcbc(key, plain);
  const b = encryptcbc(key, plain);
  assert.equal(a[0], '!');
  assert.equal(a[25], '|');
  assert.notEqual(a, b);
  assert.equal(decryptcbc(key, a), plain);
  assert.equal(decryptcbc(key, b), plain);
  assert.equal(iscbcencrypted(a), true);
  assert.equal(iscbcencrypted(encrypt(key, plain)), false);
  assert.equal(iscbcencrypted(''), true);
});

test('failures come back as NULL or an allocated empty string, never garbage', () => {
  assert.equal(encrypt(key.slice(1), 'x'), null);            // S result: NULL
  assert.equal(decrypt(key, 'not base64 at all'), '');        // X result: empty
  assert.equal(decryptcbc('f'.repeat(64), encryptcbc(key, 'secret')), '');
  assert.equal(encryptcbc(key, ''), '');
  assert.equal(decryptcbc(key, null), '');
  assert.equal(decrypt(null, null), '');
});
