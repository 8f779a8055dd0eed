// The xCrypto family, key derivation and protected data, called by export name as the
// add-on's script calls them; every result is released with zl_free.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { lib, stringFn, boolFn, koffi, zl_free } from './zl.mjs';

// On Linux sealed data uses a per-user key file; keep the test's key out of the real home.
if (process.platform !== 'win32') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zlxcrypto-'));
  process.env.XDG_DATA_HOME = home;
  process.on('exit', () => fs.rmSync(home, { recursive: true, force: true }));
}

const generateKeys = stringFn('zl_xCryptoRSAGenerateKeys', 0);
const generatePublic = stringFn('zl_xCryptoRSAGeneratePublic', 1);
const xGenerateKeys = stringFn('zl_xGenerateKeys', 1);
const xEncrypt = stringFn('zl_xCryptoEncrypt', 2);
const xDecrypt = stringFn('zl_xCryptoDecrypt', 2);
const xEncryptCBC = stringFn('zl_xCryptoEncryptCBC', 2);
const xDecryptCBC = stringFn('zl_xCryptoDecryptCBC', 2);
const rsaEncrypt = stringFn('zl_xCryptoRSAEncrypt', 2);
const rsaDecrypt = stringFn('zl_xCryptoRSADecrypt', 2);
const rsaSign = stringFn('zl_xCryptoRSASign', 2);
const rsaVerify = boolFn('zl_xCryptoRSAVerify', 3);
const sha256 = stringFn('zl_xCryptoSHA256', 1);
const protect = stringFn('zl_protect_data', 1);
const unprotect = stringFn('zl_unprotect_data', 1);

const pbkdf2Raw = lib.func('void *zl_pbkdf2(const char *, const char *, int, int)');
function pbkdf2(password, salt, iterations, unused = 0) {
  const p = pbkdf2Raw(password, salt, iterations, unused);
  if (p === null) return null;
  const text = koffi.decode(p, 'char', -1);
  zl_free(p);
  return text;
}

const b64 = (s) => Buffer.from(s, 'latin1').toString('base64');
const unb64 = (s) => Buffer.from(s, 'base64').toString('latin1');
const hex = (s) => Buffer.from(s, 'utf8').toString('hex').toUpperCase();

// Splits a joined result the way script does: at "|", each half base64-decoded.
function split(joined) {
  const parts = joined.split('|');
  assert.equal(parts.length, 2);
  return parts.map(unb64);
}

const wrapKey = '8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677';

test('key pair: hex DER texts that work together', () => {
  const joined = generateKeys();
  assert.ok(joined);
  const [priv, pub] = split(joined);
  assert.match(priv, /^[0-9A-F]+$/);
  assert.match(pub, /^[0-9A-F]+$/);
  assert.equal(generatePublic(priv), pub);
  const message = hex('vault item');
  const cipher = rsaEncrypt(pub, message);
  assert.equal(cipher.length, 512);
  assert.equal(rsaDecrypt(priv, cipher), message);
  const sig = rsaSign(priv, message);
  assert.equal(rsaVerify(pub, sig, message), true);
  assert.equal(rsaVerify(pub, message, sig), false);
  assert.equal(rsaVerify(pub, sig, hex('vault iten')), false);
  assert.equal(rsaDecrypt(priv, cipher.slice(2)), null);
  assert.equal(rsaEncrypt(pub, '00'.repeat(215)), null);
  assert.equal(generatePublic('not a key'), '');
});

test('wrapped private key opens with zl_xCryptoDecrypt under the same key', () => {
  const [wrapped, pub] = split(xGenerateKeys(wrapKey));
  const framed = Buffer.from(xDecrypt(wrapKey, wrapped), 'hex').toString('latin1');
  const m = /^ZephlockPrivateKey<([0-9A-F]+)>ZephlockPrivateKey$/.exec(framed);
  assert.ok(m);
  assert.equal(generatePublic(m[1]), pub);
  assert.equal(xGenerateKeys(wrapKey.slice(2)), null);   // 31 bytes
  // A wrong key gives no result at all, never the blocks before the padding.
  assert.equal(xDecrypt('00'.repeat(32), wrapped), null);
});

test('xCrypto AES texts', () => {
  const plain = hex('a secret note');
  const c = xEncrypt(wrapKey, plain);
  assert.equal(xEncrypt(wrapKey, plain), c);
  assert.equal(xDecrypt(wrapKey, c), plain);
  const t1 = xEncryptCBC(wrapKey, plain);
  const t2 = xEncryptCBC(wrapKey, plain);
  assert.notEqual(t1, t2);
  const inner = Buffer.from(t1, 'hex').toString('latin1');
  assert.equal(inner[0], '!');
  assert.equal(inner.indexOf('|'), 25);
  assert.equal(xDecryptCBC(wrapKey, t1), plain);
  assert.equal(xDecryptCBC(wrapKey, t2), plain);
  assert.equal(xEncrypt(wrapKey.slice(2), plain), null);
  assert.equal(xDecryptCBC(wrapKey, hex('no bang|here')), null);
  assert.equal(sha256('abc'), 'BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD');
});

test('pbkdf2: published results, lower case; negative counts refused', () => {
  assert.equal(pbkdf2(b64('passwd'), b64('salt'), 1, 0),
    '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc');
  assert.equal(pbkdf2(b64('Password'), b64('NaCl'), 80000, 12345),
    '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56');
  assert.equal(pbkdf2(b64('passwd'), b64('salt'), -1, 0), '');
  assert.equal(pbkdf2(null, null, 1, 0).length, 64);
});

test('protected data round trip', () => {
  for (const text of ['', 'pässwörd ✓']) {
    const a = protect(text);
    const b = protect(text);
    assert.ok(a.length > 0);
    assert.notEqual(a, b);
    assert.equal(unprotect(a), text);
  }
  assert.equal(unprotect('bm90IHNlYWxlZA=='), '');
  assert.equal(unprotect('not base64!'), '');
});
