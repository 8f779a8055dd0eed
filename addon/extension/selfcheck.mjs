// The vault cryptography self-check: each of the library's algorithms the vault relies on,
// called through whatever carries the library (the host, or the FFI), against fixed vectors.
// Returns one row per check: { name, ok, detail }.
import * as v from './vectors.mjs';
import { b64, hex } from './session_core.mjs';

export async function runSelfCheck(zl) {
  const rows = [];
  async function check(name, fn) {
    try {
      const detail = await fn();
      rows.push({ name, ok: true, detail });
    } catch (e) {
      rows.push({ name, ok: false, detail: e.message });
    }
  }
  const expect = (got, want, what) => {
    if (got !== want) throw new Error(`${what}: got ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
  };

  await check('SHA-256', async () => {
    for (const [text, digest] of v.sha256) expect(await zl.sha256(text), digest, `SHA-256 of "${text}"`);
    return `${v.sha256.length} digests match`;
  });
  await check('PBKDF2-HMAC-SHA-256', async () => {
    for (const [pw, salt, rounds, want] of v.pbkdf2) {
      expect(await zl.pbkdf2(b64(pw), b64(salt), rounds, 0), want, `PBKDF2 of "${pw}", ${rounds} rounds`);
    }
    return `${v.pbkdf2.length} derived keys match (up to 80,000 rounds)`;
  });
  await check('AES text, ECB', async () => {
    expect(await zl.encrypt(v.aesKey, v.ecb.plain), v.ecb.text, 'encrypting');
    expect(await zl.decrypt(v.aesKey, v.ecb.text), v.ecb.plain, 'decrypting');
    expect(await zl.iscbc(v.ecb.text), false, 'an ECB text taken for CBC');
    return 'fixed text both ways';
  });
  await check('AES text, CBC', async () => {
    expect(await zl.decryptcbc(v.aesKey, v.cbc.text), v.cbc.plain, 'decrypting the fixed text');
    const a = await zl.encryptcbc(v.aesKey, v.cbc.plain);
    const b = await zl.encryptcbc(v.aesKey, v.cbc.plain);
    if (!/^![A-Za-z0-9+/]{22}==\|[A-Za-z0-9+/]+=*$/.test(a)) throw new Error(`not a CBC text: ${a}`);
    if (a === b) throw new Error('two encryptions share their IV');
    expect(await zl.decryptcbc(v.aesKey, a), v.cbc.plain, 'decrypting a fresh text');
    expect(await zl.iscbc(a), true, 'a CBC text not recognised');
    expect(await zl.decryptcbc('f'.repeat(64), a), '', 'decrypting under a wrong key');
    return 'fixed text, fresh IVs, wrong key refused';
  });
  await check('RSA-2048', async () => {
    const message = hex(v.rsa.message);
    expect(await zl.sign(v.rsa.privateKey, message), v.rsa.signature, 'signature');
    expect(await zl.verify(v.rsa.publicKey, v.rsa.signature, message), true, 'verifying');
    expect(await zl.verify(v.rsa.publicKey, v.rsa.signature, hex('share this folders')), false, 'a changed message');
    const sealed = await zl.rsaEncrypt(v.rsa.publicKey, message);
    expect(await zl.rsaDecrypt(v.rsa.privateKey, sealed), message, 'decrypting');
    return 'fixed signature, verify, encrypt/decrypt';
  });
  return rows;
}
