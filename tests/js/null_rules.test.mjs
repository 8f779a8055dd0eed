// What script sees of NULL arguments, the stubs' fixed answers, and release with zl_free of the
// strings the bus hands out (on Windows this runs in a process with its own C runtime, so a
// string freed on the wrong heap would show here).
import test from 'node:test';
import assert from 'node:assert/strict';
import { lib, koffi, zl_free } from './zl.mjs';

const wchar = process.platform === 'win32' ? 'wchar_t' : 'char16_t';
const wide = (s) => Buffer.from(s + '\0', 'utf16le');

test('hash and hex exports give no string for NULL; "" is hashed', () => {
  for (const name of ['zl_xCryptoHash', 'zl_xCryptoSHA256', 'zl_xCryptoBin2Hex', 'zl_xCryptoHex2Bin']) {
    const f = lib.func(`void *${name}(const char *)`);
    assert.equal(f(null), null, name);
  }
  const sha = lib.func('void *zl_xCryptoSHA256(const char *)');
  const p = sha('');
  assert.notEqual(p, null);
  assert.equal(koffi.decode(p, 'char', -1), 'E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855');
  zl_free(p);
});

test('toolbar search answers -1 without the toolbar library; fingerprint delete answers true', () => {
  const search = lib.func('int zl_ZLShowZephlockSearch(int, const char *)');
  const coords = lib.func('int zl_ZLSearchCoordinates(int, const char *, int, int, int, int)');
  for (const tag of [null, '', 'en-US']) {
    assert.equal(search(0, tag), -1);
    assert.equal(coords(0, tag, 10, 20, 30, 40), -1);
  }
  assert.equal(lib.func('bool zl_winbio_delete_default_login()')(), true);
});

test('the strings ASONotify puts into a login record are released with zl_free', () => {
  // Private names, so this process's lock touches no other test's bus. The library keeps the
  // pointers, not copies: the buffers stay referenced for the life of the process.
  const setupGlobals = lib.func('void ASOSetupGlobals(const void *m, const void *d)');
  const tag = `${process.pid}_${Date.now()}`;
  globalThis.zlNullRulesNames = [wide(`ZL_NULLRULES_MUTEX_${tag}`), wide(`ZL_NULLRULES_DATA_${tag}`)];
  setupGlobals(...globalThis.zlNullRulesNames);
  const Record = koffi.struct('NullRulesNotifyData', {
    reserved1: 'uintptr_t', reserved2: 'uintptr_t', reserved3: 'uintptr_t',
    data0: 'void *', data1: 'void *', data2: 'void *', data3: 'void *', data4: 'void *',
    data5: 'void *', data6: 'void *', data7: 'void *', data8: 'void *', data9: 'void *',
  });
  const notify = lib.func('int32_t ASONotify(const char16_t *action, _Inout_ NullRulesNotifyData *values)');
  const inputs = { data0: wide('user@example.com'), data1: wide('secret'), data2: wide('1') };
  const record = { reserved1: 0, reserved2: 0, reserved3: 0, ...inputs,
    data3: null, data4: null, data5: null, data6: null, data7: null, data8: null, data9: null };
  // Not on the bus: the call is refused (27), but the login record has already been rewritten.
  assert.equal(notify('login', record), 27);
  for (const field of ['data1', 'data3', 'data4']) {
    assert.notEqual(record[field], null, field);
    assert.ok(!Buffer.isBuffer(record[field]), `${field} was replaced`);
  }
  assert.equal(koffi.decode(record.data1, wchar, -1), '');
  assert.match(koffi.decode(record.data3, wchar, -1), /^[0-9A-Fa-f]+$/);
  assert.match(koffi.decode(record.data4, wchar, -1), /^[0-9A-Fa-f]+$/);
  for (const field of ['data1', 'data3', 'data4']) zl_free(record[field]);
});
