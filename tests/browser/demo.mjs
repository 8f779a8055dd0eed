// The add-on session in a real browser, to watch: headless Chromium with the extension, its
// native host on the sign-on bus, and zlctl as the desktop application signing a user in,
// opening the vault and signing out. Prints the transcript (the page's and the desktop
// application's) and saves the page's screenshot. Everything runs in a private folder and on
// private bus names; nothing is left behind.
//
//   node tests/browser/demo.mjs [chromium|firefox]
import path from 'node:path';
import * as h from './harness.mjs';

const kind = process.argv[2] || 'chromium';
const banner = (text) => console.log(`== ${text}`);
const pad = (who) => (line) => console.log(`${who.padEnd(20)}${line}`);

const why = h.missing(kind);
if (why) {
  console.error(`demo: ${why}`);
  process.exit(1);
}
const run = h.privateRun(`demo-${kind}`);
let browser = null;
let desk = null;
try {
  banner('the host is registered for this (private) user: zlhost --install');
  h.installHost(run).trim().split('\n').forEach(pad('  '));

  banner('the desktop application listens on the bus');
  desk = h.listener(run);
  const shown = new Set();
  const showDesk = () => {
    for (const l of desk.lines) if (!shown.has(l)) (shown.add(l), pad('  [desktop app]')(l));
  };
  await desk.next(/^listening as /);
  showDesk();

  banner(`${h.version(kind)} starts headless with the extension; installing it opens its session page`);
  const b = await h.launch(kind, run);
  browser = b.browser;
  const page = await h.extensionPage(browser, b.url(b.ids[0], 'session.html'));
  await page.setViewport({ width: 1180, height: 1000 });
  await page.bringToFront();
  // The page's transcript, as far as it has come.
  let printed = 0;
  const showPage = async () => {
    const lines = await page.evaluate((from) => globalThis.zlPage.transcript.slice(from), printed);
    printed += lines.length;
    lines.forEach(pad('  [browser page]'));
  };
  await page.waitForFunction(() => globalThis.zlPage && globalThis.zlPage.session.bus === 'joined'
    && globalThis.zlPage.session.sent.length > 0, { polling: 'mutation', timeout: 60000 });
  await showPage();
  showDesk();

  const step = async (title, args, until, deskLine) => {
    banner(title);
    const r = h.desktop(run, ...args);
    r.stdout.trim().split('\n').filter(Boolean).forEach(pad('  [desktop app]'));
    await page.waitForFunction(until, { polling: 'mutation', timeout: 60000 });
    if (deskLine) await desk.next(deskLine);
    await showPage();
    showDesk();
  };
  await step('the desktop application: the user signs in', ['notify', 'login', 'd0=alice', 'd1=correct horse battery staple'],
    () => globalThis.zlPage.session.vault !== null, /^notice Vault /);
  await step('the desktop application: open the vault', ['notify', 'openvault'],
    () => Object.values(globalThis.zlPage.session.vault || {}).every((e) => e.shown !== null));
  const file = path.join(h.artifacts, `demo-${kind}-session.png`);
  await import('node:fs').then((fs) => fs.mkdirSync(h.artifacts, { recursive: true }));
  await page.screenshot({ path: file, fullPage: true });
  await step('the desktop application: the user signs out', ['notify', 'logout'], () => globalThis.zlPage.session.over);

  banner('the page closes: the host leaves the bus and ends');
  const before = h.participants(run);
  await page.close();
  await h.waitFor('the host to exit', () => h.hostPids(run).length === 0);
  pad('  ')(`participants on the bus: ${before} before, ${h.participants(run)} after (counting zlctl's own count)`);
  banner(`demonstration over; the page with the open vault: ${file}`);
} finally {
  if (browser) await browser.close();
  if (desk) await desk.stop();
  await h.waitFor('the hosts to end', () => h.hostPids(run).length === 0);
  run.cleanup();
}
