// The fingerprint unlock exports as script sees them on a machine without a usable biometric
// service (Linux; Windows without fingerprint units): failure values, never NULL, never a dialog.
import test from 'node:test';
import assert from 'node:assert/strict';
import { lib, stringFn, boolFn } from './zl.mjs';

const supported = boolFn('zl_winbio_supported', 0);
const storeData = boolFn('zl_winbio_store_data', 4);
const hasData = boolFn('zl_winbio_has_data', 0);
const verifyUser = stringFn('zl_winbio_verify_user', 4);
const deleteDefaultLogin = boolFn('zl_winbio_delete_default_login', 0);
const hasFingerprints = boolFn('zl_winbio_has_fingerprints', 0);
const launchEnrollment = lib.func('zl_winbio_launch_enrollment', 'void', []);

test('without a biometric service every question answers no', () => {
  assert.equal(supported(), false);
  assert.equal(hasFingerprints(), false);
  assert.equal(hasData(), false);
});

test('store refuses and verify releases an empty string, also for NULL arguments', () => {
  assert.equal(storeData('user|password', 'Title', 'Prompt', 'Cancel'), false);
  assert.equal(storeData(null, null, null, null), false);
  assert.equal(verifyUser('', 'Title', 'Prompt', 'Cancel'), '');
  assert.equal(verifyUser(null, null, null, null), '');
  assert.equal(verifyUser('x'.repeat(5000), '\u00e9', '', ''), '');
});

test('deleting the default login always answers true', () => {
  assert.equal(deleteDefaultLogin(), true);
  assert.equal(deleteDefaultLogin(), true);
  assert.equal(hasData(), false);
});

test('launching enrolment returns at once where there is no enrolment panel', { skip: process.platform === 'win32' }, () => {
  launchEnrollment();
});
