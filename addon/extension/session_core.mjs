// The add-on session's logic, shared by the Node session (addon/session.mjs, the library in
// process through the FFI) and the extension's page (the library through the native host).
// Everything the library does is awaited, so the same code runs over synchronous FFI calls and
// over the host's promises. No Node or browser API beyond TextEncoder/TextDecoder, btoa and atob.

// The library's exports by the names the session uses. |lib| offers stringFn(name, argc) and
// boolFn(name, argc) (addon/zl.mjs, or the extension's zl.js); |extra| overrides entries whose
// C types differ from all-strings (the FFI needs zl_pbkdf2's ints spelled out).
export function bindLibrary(lib, extra = {}) {
  const s = lib.stringFn;
  const b = lib.boolFn;
  return {
    encrypt: s('zl_encrypt', 2),
    decrypt: s('zl_decrypt', 2),
    encryptcbc: s('zl_encryptcbc', 2),
    decryptcbc: s('zl_decryptcbc', 2),
    iscbc: b('zl_iscbcencrypted', 1),
    pbkdf2: s('zl_pbkdf2', 4),
    xGenerateKeys: s('zl_xGenerateKeys', 1),
    xDecrypt: s('zl_xCryptoDecrypt', 2),
    sha256: s('zl_xCryptoSHA256', 1),
    sign: s('zl_xCryptoRSASign', 2),
    verify: b('zl_xCryptoRSAVerify', 3),
    rsaEncrypt: s('zl_xCryptoRSAEncrypt', 2),
    rsaDecrypt: s('zl_xCryptoRSADecrypt', 2),
    protect: s('zl_protect_data', 1),
    unprotect: s('zl_unprotect_data', 1),
    ...extra,
  };
}

const utf8 = new TextEncoder();
const latin1 = (bytes) => Array.from(bytes, (c) => String.fromCharCode(c)).join('');
export const b64 = (text) => btoa(latin1(utf8.encode(text)));
export const unb64 = (text) => atob(text);
export const hex = (text) => Array.from(utf8.encode(text), (c) => c.toString(16).padStart(2, '0')).join('').toUpperCase();
export const unhexLatin1 = (h) => (h.match(/../g) || []).map((p) => String.fromCharCode(parseInt(p, 16))).join('');
export const short = (s, n = 48) => (s === null ? '(null)' : s.length > n ? `${s.slice(0, n)}...(${s.length} chars)` : s);
export const attrs = (msg) => Object.fromEntries([...msg.matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
// What a transcript shows of a message: a login's password only as its length.
export const shown = (msg) => msg.replace(/ data1="([^"]*)"/, (_, pw) => ` data1="(${pw.length} chars hidden)"`);
export const actionOf = (msg) => (msg.match(/^<(\w+)/) || [])[1] || '';

// The demonstration vault a sign-in opens.
const demoEntries = { 'mail.example.org': 'pässwörd-ωμέγα', 'bank.example.com': 'correct horse battery staple' };

// One session. |zl| is bindLibrary's table; |bus| offers send(text) -> bool and participants()
// -> number; |say(who, text)| writes the transcript; |changed()| is called after every change of
// |state| (the page redraws from it).
export function createSession({ zl, bus, say, changed = () => {} }) {
  const state = {
    bus: 'waiting', // waiting | joined | unavailable
    participants: null,
    user: null,
    vault: null, // { site: { stored, shown } } while open
    messages: [], // { at, action, text } from the bus, newest last
    sent: [], // { at, text, ok } to the bus
    keys: null, // { publicKey, unwraps, verifies, sealed }
    over: false,
  };
  let key = null;
  let queue = Promise.resolve();

  async function send(text) {
    const ok = await bus.send(text);
    state.sent.push({ at: new Date(), text, ok });
    say('script -> bus', `${text} (${ok ? 'sent' : 'refused'})`);
    changed();
    return ok;
  }

  async function openVault(user) {
    say('script', `deriving the vault key for ${user} (PBKDF2-HMAC-SHA-256, 10,000 rounds)`);
    key = await zl.pbkdf2(b64('master password of ' + user), b64('salt:' + user), 10000, 0);
    state.vault = {};
    for (const [site, pw] of Object.entries(demoEntries)) {
      const stored = await zl.encryptcbc(key, pw);
      state.vault[site] = { stored, shown: null };
      say('script', `stored ${site} as ${short(stored)} (CBC text: ${await zl.iscbc(stored)})`);
    }
    const ecb = await zl.encrypt(key, 'legacy note');
    say('script', `legacy ECB value ${ecb} -> "${await zl.decrypt(key, ecb)}"`);
  }

  async function showVault() {
    if (!state.vault) return say('script', 'the vault is not open yet');
    for (const [site, entry] of Object.entries(state.vault)) {
      entry.shown = await zl.decryptcbc(key, entry.stored);
      say('script', `${site}: "${entry.shown}"`);
    }
  }

  function closeVault() {
    state.vault = null;
    state.user = null;
    key = null;
    say('script', 'vault locked, keys dropped');
  }

  async function accountKeys() {
    say('script', 'generating the account key pair (RSA-2048), private key wrapped under a 256-bit key');
    const wrapKey = 'a1'.repeat(32);
    const joined = await zl.xGenerateKeys(wrapKey);
    if (!joined) return say('script', 'key generation FAILED');
    const [wrapped, pub] = joined.split('|').map(unb64);
    const unwrapped = unhexLatin1(await zl.xDecrypt(wrapKey, wrapped));
    const unwraps = unwrapped.startsWith('ZephlockPrivateKey<') && unwrapped.endsWith('>ZephlockPrivateKey');
    say('script', `public key ${short(pub, 32)}, wrapped private key unwraps: ${unwraps}`);
    const priv = unwrapped.slice('ZephlockPrivateKey<'.length, -'>ZephlockPrivateKey'.length);
    const message = hex('share this folder');
    const signature = await zl.sign(priv, message);
    const verifies = await zl.verify(pub, signature, message);
    say('script', `signature ${short(signature, 24)} verifies: ${verifies}`);
    const sealed = await zl.protect('remember me on this computer');
    const opened = await zl.unprotect(sealed);
    say('script', `sealed to this OS user: ${short(sealed, 32)} -> "${opened}"`);
    state.keys = { publicKey: pub, unwraps, verifies, sealed: opened === 'remember me on this computer' };
    changed();
  }

  async function handle(msg) {
    say('bus -> script', actionOf(msg) === 'login' ? shown(msg) : msg);
    const action = actionOf(msg);
    const a = attrs(msg);
    if (action !== 'pipeinitdone') state.messages.push({ at: new Date(), action, text: shown(msg) });
    switch (action) {
      case 'pipeinitdone':
        if (a.rc === '0') {
          state.bus = 'joined';
          state.participants = await bus.participants();
          say('script', `joined the bus; participants registered: ${state.participants}`);
          changed();
          await send('<logincheck/>');
        } else {
          state.bus = 'unavailable';
          say('script', 'could not join the bus');
        }
        break;
      case 'login':
        say('script', `user "${a.data0}" signed in elsewhere`);
        state.user = a.data0;
        await openVault(a.data0);
        changed();
        await send(`<showballoon data0="Vault" data1="Unlocked for ${a.data0}"/>`);
        break;
      case 'openvault':
        await showVault();
        break;
      case 'logout':
        closeVault();
        state.over = true;
        break;
      default:
        break;
    }
    changed();
  }

  return {
    state,
    accountKeys,
    send,
    // Messages are handled one after another, in the order they arrived.
    onMessage(msg) {
      queue = queue.then(() => handle(msg)).catch((e) => say('script', `error: ${e.message}`));
      return queue;
    },
    busUnavailable(why) {
      state.bus = 'unavailable';
      say('script', `the bus is unavailable: ${why}`);
      changed();
    },
  };
}
