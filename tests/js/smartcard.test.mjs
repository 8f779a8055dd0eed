// The smart card exports as the add-on's script calls them, against SoftHSM2 as a real token
// (Linux; skipped where SoftHSM2 or pkcs11-tool is missing, and under Windows).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const modulePath = ['/usr/lib/softhsm/libsofthsm2.so', '/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so'].find(
  (p) => process.platform !== 'win32' && fs.existsSync(p));

function haveTools() {
  try {
    execFileSync('pkcs11-tool', ['--help'], { stdio: 'ignore' });
  } catch (e) {
    if (e.code === 'ENOENT') return false;
  }
  return true;
}

const skip = !modulePath || !haveTools() ? 'needs SoftHSM2 and pkcs11-tool (Linux)' : false;

test('smart card exports against a SoftHSM2 token', { skip }, async () => {
  // The token lives in a private folder; the module is chosen before the library loads one.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zlcard-'));
  try {
    fs.mkdirSync(path.join(dir, 'tokens'));
    fs.writeFileSync(path.join(dir, 'softhsm2.conf'),
      `directories.tokendir = ${path.join(dir, 'tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
    process.env.SOFTHSM2_CONF = path.join(dir, 'softhsm2.conf');
    process.env.ZL_PKCS11_MODULE = modulePath;
    execFileSync('softhsm2-util', ['--init-token', '--free', '--label', 'js', '--pin', '4321', '--so-pin', '8765'],
      { stdio: 'ignore' });
    const tool = ['--module', modulePath, '--token-label', 'js'];
    execFileSync('pkcs11-tool', [...tool, '--login', '--pin', '4321', '--keypairgen', '--key-type', 'rsa:2048',
      '--id', '02', '--usage-decrypt'], { stdio: 'ignore' });
    execFileSync('pkcs11-tool', [...tool, '--read-object', '--type', 'pubkey', '--id', '02', '-o',
      path.join(dir, 'pub.der')], { stdio: 'ignore' });

    const { boolFn, stringFn } = await import('./zl.mjs');
    const supported = boolFn('zl_omnikey_supported', 0);
    const publicKey = stringFn('zl_omnikey_get_public_key', 1);
    const encrypt = stringFn('zl_omnikey_encrypt', 2);
    const decrypt = stringFn('zl_omnikey_decrypt', 2);

    assert.equal(publicKey(''), '');
    assert.equal(supported(), true);
    const [modulus, exponent] = publicKey('4321').split('|');
    const jwk = crypto.createPublicKey({ key: fs.readFileSync(path.join(dir, 'pub.der')), format: 'der', type: 'spki' })
      .export({ format: 'jwk' });
    assert.equal(Buffer.from(modulus, 'base64').toString('base64url'), jwk.n);
    assert.equal(Buffer.from(exponent, 'base64').toString('base64url'), jwk.e);

    const cipher = encrypt('from script', '4321');
    assert.equal(Buffer.from(cipher, 'base64').length, 256);
    assert.equal(decrypt(cipher, '4321'), 'from script');
    assert.equal(decrypt(cipher, '1111'), '');
    const fromNode = crypto.publicEncrypt({ key: crypto.createPublicKey({ key: jwk, format: 'jwk' }),
      padding: crypto.constants.RSA_PKCS1_PADDING }, Buffer.from('node peer')).toString('base64');
    assert.equal(decrypt(fromNode, '4321'), 'node peer');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
