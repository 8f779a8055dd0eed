// The add-on session: plays the browser add-on's script against the library, exactly as the
// real script uses it. It loads the library by path, selects queue delivery, joins the sign-on
// bus, drains bus messages on a worker (the blocking zl_get_javascript_message), does its vault
// cryptography, and answers bus messages with its own notifications.
//
//   node session.mjs [--seconds N]     (ZLXPCOM_LIB selects the library; default: the native build)
//
// It ends after a "logout" arrives, or after N seconds (default 60).
import { lib, koffi, stringFn, boolFn, libraryPath } from './zl.mjs';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 60;
const started = Date.now();
const stamp = () => `[${((Date.now() - started) / 1000).toFixed(2).padStart(6)}s]`;
const say = (who, text) => console.log(`${stamp()} ${who.padEnd(14)} ${text}`);

const zl = {
  setusingctypes: lib.func('void zl_setusingctypes()'),
  startServer: lib.func('bool zl_StartNamedPipeServer()'),
  sendToAll: lib.func('bool zl_SendNamedPipeMessageToAll(const char *m)'),
  numClients: lib.func('int zl_NamedPipeNumClients()'),
  getMessage: lib.func('void *zl_get_javascript_message()'),
  closeMessages: lib.func('void zl_close_javascript_message_handle()'),
  free: lib.func('void zl_free(void *p)'),
  encrypt: stringFn('zl_encrypt', 2),
  decrypt: stringFn('zl_decrypt', 2),
  encryptcbc: stringFn('zl_encryptcbc', 2),
  decryptcbc: stringFn('zl_decryptcbc', 2),
  iscbc: boolFn('zl_iscbcencrypted', 1),
  pbkdf2: lib.func('void *zl_pbkdf2(const char *pw, const char *salt, int iterations, int unused)'),
  xGenerateKeys: stringFn('zl_xGenerateKeys', 1),
  xDecrypt: stringFn('zl_xCryptoDecrypt', 2),
  sha256: stringFn('zl_xCryptoSHA256', 1),
  sign: stringFn('zl_xCryptoRSASign', 2),
  verify: boolFn('zl_xCryptoRSAVerify', 3),
  protect: stringFn('zl_protect_data', 1),
  unprotect: stringFn('zl_unprotect_data', 1),
};

const take = (ptr) => {
  if (ptr === null) return null;
  const s = koffi.decode(ptr, 'char', -1);
  zl.free(ptr);
  return s;
};
const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
const unb64 = (s) => Buffer.from(s, 'base64').toString('utf8');
const short = (s, n = 48) => (s === null ? '(null)' : s.length > n ? `${s.slice(0, n)}...(${s.length} chars)` : s);
const attrs = (msg) => Object.fromEntries([...msg.matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));

// ---- the vault: a master key derived from the master password, values kept encrypted --------
let vault = null;

function openVault(user) {
  say('script', `deriving the vault key for ${user} (PBKDF2-HMAC-SHA-256, 10,000 rounds)`);
  const key = take(zl.pbkdf2(b64('master password of ' + user), b64('salt:' + user), 10000, 0));
  const entries = { 'mail.example.org': 'pässwörd-ωμέγα', 'bank.example.com': 'correct horse battery staple' };
  vault = { key, stored: {} };
  for (const [site, pw] of Object.entries(entries)) {
    vault.stored[site] = zl.encryptcbc(key, pw);
    say('script', `stored ${site} as ${short(vault.stored[site])} (CBC text: ${zl.iscbc(vault.stored[site])})`);
  }
  const ecb = zl.encrypt(key, 'legacy note');
  say('script', `legacy ECB value ${ecb} -> "${zl.decrypt(key, ecb)}"`);
}

function showVault() {
  if (!vault) return say('script', 'the vault is not open yet');
  for (const [site, text] of Object.entries(vault.stored)) {
    say('script', `${site}: "${zl.decryptcbc(vault.key, text)}"`);
  }
}

function closeVault() {
  vault = null;
  say('script', 'vault locked, keys dropped');
}

function accountKeys() {
  say('script', 'generating the account key pair (RSA-2048), private key wrapped under a 256-bit key');
  const wrapKey = 'a1'.repeat(32);
  const joined = zl.xGenerateKeys(wrapKey);
  if (!joined) return say('script', 'key generation FAILED');
  const [wrapped, pub] = joined.split('|').map(unb64);
  const unwrapped = Buffer.from(zl.xDecrypt(wrapKey, wrapped), 'hex').toString('latin1');
  const ok = unwrapped.startsWith('ZephlockPrivateKey<') && unwrapped.endsWith('>ZephlockPrivateKey');
  say('script', `public key ${short(pub, 32)}, wrapped private key unwraps: ${ok}`);
  const priv = unwrapped.slice('ZephlockPrivateKey<'.length, -'>ZephlockPrivateKey'.length);
  const message = Buffer.from('share this folder').toString('hex');
  const signature = zl.sign(priv, message);
  say('script', `signature ${short(signature, 24)} verifies: ${zl.verify(pub, signature, message)}`);
  const sealed = zl.protect('remember me on this computer');
  say('script', `sealed to this OS user: ${short(sealed, 32)} -> "${zl.unprotect(sealed)}"`);
}

function send(text) {
  const ok = zl.sendToAll(text);
  say('script -> bus', `${text} (${ok ? 'sent' : 'refused'})`);
}

// ---- bus messages ----------------------------------------------------------------------------
let running = true;

// What the transcript shows of a message: a login's password only as its length.
const shown = (msg) => msg.replace(/ data1="([^"]*)"/, (_, pw) => ` data1="(${pw.length} chars hidden)"`);

function onMessage(msg) {
  say('bus -> script', msg.startsWith('<login') ? shown(msg) : msg);
  const action = (msg.match(/^<(\w+)/) || [])[1];
  const a = attrs(msg);
  switch (action) {
    case 'pipeinitdone':
      if (a.rc === '0') {
        say('script', `joined the bus; participants registered: ${zl.numClients()}`);
        send('<logincheck/>');
      } else {
        say('script', 'could not join the bus');
      }
      break;
    case 'login':
      say('script', `user "${a.data0}" signed in elsewhere`);
      openVault(a.data0);
      send(`<showballoon data0="Vault" data1="Unlocked for ${a.data0}"/>`);
      break;
    case 'openvault':
      showVault();
      break;
    case 'logout':
      closeVault();
      running = false;
      break;
    default:
      break;
  }
}

function drain() {
  if (!running) return finish();
  zl.getMessage.async((err, ptr) => {
    const msg = err ? null : take(ptr);
    if (msg !== null) onMessage(msg);
    setImmediate(drain);
  });
}

function finish() {
  zl.closeMessages();
  say('script', 'session over');
  process.exit(0);
}

say('script', `loading ${libraryPath()}`);
accountKeys();
zl.setusingctypes();
say('script', `StartNamedPipeServer -> ${zl.startServer()}`);
drain();
setTimeout(() => {
  say('script', `no logout within ${seconds}s`);
  running = false;
  zl.closeMessages();
  setTimeout(finish, 500);
}, seconds * 1000).unref();
