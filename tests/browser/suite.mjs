// The extension and the native host in one real browser: the same tests for each browser
// (chromium.test.mjs, firefox.test.mjs). One private run per browser: the host registered with
// zlhost --install, the fingerprint daemon rig on a private system bus, zlctl listening as the
// desktop application, the browser with our extension and another one beside it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import * as v from '../../addon/extension/vectors.mjs';

export function browserSuite(kind) {
  const skip = h.missing(kind);
  describe(`${kind}: the extension through the native host`, { skip: skip || false }, () => {
    let run;
    let rig;
    let desk;
    let b;
    let page;
    const call = (name, ...args) => page.evaluate((n, a) => globalThis.zlPage.call(n, ...a), name, args);
    // A call that rejects: its error's code and message, as the page saw them.
    const callError = (name, ...args) => page.evaluate((n, a) => globalThis.zlPage.call(n, ...a).then(
      (r) => ({ result: r }), (e) => ({ code: e.code, message: e.message })), name, args);
    const sessionState = () => page.evaluate(() => JSON.parse(JSON.stringify(globalThis.zlPage.session)));
    const shot = async (name) => {
      fs.mkdirSync(h.artifacts, { recursive: true });
      const file = path.join(h.artifacts, `extension-${kind}-${name}.png`);
      // A tab in the background does not paint.
      await page.bringToFront();
      await page.screenshot({ path: file, fullPage: true });
      return file;
    };

    before(async () => {
      console.log(`${kind}: ${h.version(kind)}`);
      run = h.privateRun(kind);
      h.installHost(run);
      rig = await h.fingerprintRig(run);
      if (rig.first && rig.first.startsWith('bus ')) run.env.DBUS_SYSTEM_BUS_ADDRESS = rig.first.slice(4);
      desk = h.listener(run);
      await desk.next(/^listening as /);
      b = await h.launch(kind, run, { extensions: [h.extensionDir, h.impostorDir] });
      // Installing the extension opens its session page.
      page = await h.extensionPage(b.browser, b.url(b.ids[0], 'session.html'));
      await page.setViewport({ width: 1180, height: 1000 });
      await page.waitForFunction(() => globalThis.zlPage && globalThis.zlPage.session.bus === 'joined'
        && globalThis.zlPage.checks !== null && globalThis.zlPage.session.keys !== null, { polling: 'mutation', timeout: 60000 }).catch(async (e) => {
        const lines = await page.evaluate(() => globalThis.zlPage && globalThis.zlPage.transcript).catch(() => null);
        throw new Error(`${e.message}; the page's transcript:\n${(lines || []).join('\n')}`);
      });
    });

    after(async () => {
      if (b) await b.browser.close();
      if (desk) await desk.stop();
      if (rig) await rig.stop();
      // The host leaves the bus on its way out; its shared objects go with the run's folder.
      if (run) await h.waitFor('the hosts to end', () => h.hostPids(run).length === 0);
      if (run) run.cleanup();
    });

    test('the extension has its fixed id and the page its self-check, all passed', async () => {
      assert.equal(b.ids[0], kind === 'chromium' ? h.CHROMIUM_ID : h.FIREFOX_ID);
      const checks = await page.evaluate(() => globalThis.zlPage.checks);
      assert.deepEqual(checks.filter((c) => !c.ok), []);
      assert.equal(checks.length, 5);
      assert.equal(await page.$eval('#check-summary', (e) => e.textContent), 'all 5 passed');
      assert.equal(await page.$eval('#card-host', (e) => e.dataset.state), 'running');
    });

    test('calls through the host give the library results: fixed vectors, failure values, protocol errors', async () => {
      const cases = [
        ['zl_encrypt', [v.aesKey, v.ecb.plain], v.ecb.text],
        ['zl_decrypt', [v.aesKey, v.ecb.text], v.ecb.plain],
        ['zl_decryptcbc', [v.aesKey, v.cbc.text], v.cbc.plain],
        ['zl_iscbcencrypted', [v.cbc.text], true],
        ['zl_iscbcencrypted', [v.ecb.text], false],
        ['zl_xCryptoSHA256', [v.sha256[1][0]], v.sha256[1][1]],
        ['zl_pbkdf2', [btoa(v.pbkdf2[0][0]), btoa(v.pbkdf2[0][1]), v.pbkdf2[0][2], 0], v.pbkdf2[0][3]],
        ['zl_xCryptoRSAVerify', [v.rsa.publicKey, v.rsa.signature, Buffer.from(v.rsa.message).toString('hex')], true],
        // The exports' own failure values come back as results.
        ['zl_encrypt', [v.aesKey.slice(1), 'x'], null],
        ['zl_decrypt', [v.aesKey, 'not base64 at all'], ''],
        ['zl_decryptcbc', [v.aesKey, null], ''],
        ['zl_xCryptoRSAVerify', [v.rsa.publicKey, v.rsa.signature, '00'], false],
      ];
      for (const [name, args, want] of cases) assert.equal(await call(name, ...args), want, `${name}(${JSON.stringify(args).slice(0, 60)})`);

      for (const [name, args, code] of [
        ['zl_no_such_export', [], 'unknown_call'],
        ['zl_encrypt', [v.aesKey], 'bad_args'],
        ['zl_pbkdf2', ['a', 'b', 'many', 0], 'bad_args'],
      ]) {
        assert.equal((await callError(name, ...args)).code, code, name);
      }

      // Many values in one message: every stored value of a vault decrypted at once.
      const stored = await page.evaluate(async (key, plain) => {
        const texts = [];
        for (let i = 0; i < 50; i++) texts.push(await globalThis.zlPage.call('zl_encryptcbc', key, `${plain} #${i}`));
        return texts;
      }, v.aesKey, v.cbc.plain);
      const all = await page.evaluate((key, texts) => globalThis.zlPage.batch('zl_decryptcbc', texts.map((t) => [key, t])), v.aesKey, stored);
      assert.deepEqual(all, stored.map((_, i) => `${v.cbc.plain} #${i}`));
    });

    test('the desktop application signs in, opens the vault and signs out; the page shows each and answers', async () => {
      const password = 'Tr0ub4dor&3-only-on-the-bus';
      assert.equal(h.desktop(run, 'notify', 'login', 'd0=alice', `d1=${password}`).status, 0);
      await page.waitForFunction(() => globalThis.zlPage.session.user === 'alice' && globalThis.zlPage.session.vault !== null, { polling: 'mutation' });
      // The page's answer to the sign-in reaches the desktop application.
      assert.equal(await desk.next(/^notice Vault /), 'notice Vault Unlocked for alice');

      assert.equal(h.desktop(run, 'notify', 'openvault').status, 0);
      await page.waitForFunction(() => Object.values(globalThis.zlPage.session.vault || {}).every((e) => e.shown !== null), { polling: 'mutation' });
      const open = await sessionState();
      assert.deepEqual(Object.fromEntries(Object.entries(open.vault).map(([s, e]) => [s, e.shown])),
        { 'mail.example.org': 'pässwörd-ωμέγα', 'bank.example.com': 'correct horse battery staple' });
      assert.equal(await page.$eval('#vault-state', (e) => e.textContent), 'Open for alice');
      await shot('vault-open');

      // A notification from the page's own button.
      await page.$eval('#notify', (e) => e.click());
      assert.equal(await desk.next(/Hello from the browser/), 'notice Zephlock Hello from the browser');

      assert.equal(h.desktop(run, 'notify', 'logout').status, 0);
      await page.waitForFunction(() => globalThis.zlPage.session.over === true, { polling: 'mutation' });
      const end = await sessionState();
      assert.equal(end.vault, null);
      assert.deepEqual(end.messages.map((m) => m.action), ['login', 'openvault', 'logout']);
      const shown = await page.$$eval('#messages li.in .action', (els) => els.map((e) => e.textContent));
      assert.deepEqual(shown, ['login', 'openvault', 'logout']);
      // The sign-in's password reached the page but is never shown.
      assert.equal((await page.$eval('body', (e) => e.innerText)).includes(password), false);
      await page.$eval('#transcript-panel', (e) => { e.open = true; });
      console.log(`${kind}: screenshot ${await shot('session')}`);
    });

    test('an encryption is answered while a fingerprint waits', async (t) => {
      if (!rig.first || !rig.first.startsWith('bus ')) {
        if (process.env.CI === 'true') assert.fail(`the fingerprint rig: ${rig.first}`);
        return t.skip(rig.first ? rig.first.slice(5) : 'the fingerprint rig did not start');
      }
      const login = 'bob@example.org|pässwörd';
      // Store the login behind the finger, then release it: each waits on the reader while the
      // host answers another request.
      const steps = [
        ['zl_winbio_store_data', [login, 'Unlock', 'Touch the reader', 'Not now'], true, ['zl_encrypt', v.aesKey, v.ecb.plain], v.ecb.text],
        ['zl_winbio_verify_user', [null, null, null, null], login, ['zl_decryptcbc', v.aesKey, v.cbc.text], v.cbc.plain],
      ];
      for (const [name, args, released, other, otherResult] of steps) {
        await page.evaluate((n, a) => {
          globalThis.pending = globalThis.zlPage.call(n, ...a);
        }, name, args);
        rig.send('open');
        assert.equal(await rig.next('open'), 'open');
        assert.equal(await call(...other), otherResult, `${other[0]} while ${name} waits`);
        rig.send('scan finger-a');
        assert.equal(await rig.next('sent'), 'sent');
        assert.equal(await page.evaluate(() => globalThis.pending), released);
      }
    });

    test('another extension cannot use the host', async () => {
      const probe = await h.extensionPage(b.browser, b.url(b.ids[1], 'probe.html'));
      const r = await probe.evaluate(() => globalThis.probe);
      await probe.close();
      const results = (r.messages || []).filter((m) => m && 'result' in m);
      assert.deepEqual(results, [], JSON.stringify(r));
      // Refused by the browser (not in the manifest's list) or by the host itself.
      const forbidden = (r.messages || []).some((m) => m && m.error && m.error.code === 'forbidden');
      assert.ok(forbidden || (r.disconnected || r.thrown), JSON.stringify(r));
    });

    test('without the host registered the page says so, and reconnects once it is', async () => {
      const r = h.uninstallHost(run);
      assert.equal(r.status, 0, r.stderr);
      await page.$eval('#restart', (e) => e.click());
      await page.waitForFunction(() => document.body.dataset.host === 'missing', { polling: 'mutation', timeout: 60000 });
      assert.equal(await page.$eval('#host-state', (e) => e.textContent), 'Not installed');
      assert.match(await page.$eval('#notice', (e) => e.innerText), /zlhost --install/);
      await shot('host-missing');

      h.installHost(run);
      await page.$eval('#restart', (e) => e.click());
      await page.waitForFunction(() => document.body.dataset.host === 'running' && globalThis.zlPage.session.bus === 'joined',
        { polling: 'mutation', timeout: 60000 });
      assert.equal(await page.$eval('#notice', (e) => e.hidden), true);
      assert.equal(await call('zl_encrypt', v.aesKey, v.ecb.plain), v.ecb.text);
    });

    test('closing the page ends the host, which leaves the bus', async () => {
      // The host the reconnect replaced is gone; one runs for the page.
      await h.waitFor('one host', () => h.hostPids(run).length === 1);
      const before = h.participants(run);
      await page.close();
      await h.waitFor('the host to exit', () => h.hostPids(run).length === 0);
      assert.equal(h.participants(run), before - 1);
    });
  });
}
