// Runs the extension in Debian's own browsers (chromium, firefox-esr) beside the native host,
// each run in private folders: its own HOME and XDG folders (the host's manifests, the bus's
// endpoints, the sealing key), its own bus names (ZL_BUS_NAME_SUFFIX), a fresh browser profile.
// Nothing of the user's browsers or bus is read or touched; the run's folder and shared-memory
// objects are removed at the end.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const bin = path.join(root, 'build', 'linux', 'bin');
export const zlhost = path.join(bin, 'zlhost');
export const zlctl = path.join(bin, 'zlctl');
export const extensionDir = path.join(root, 'addon', 'extension');
export const impostorDir = path.join(here, 'impostor');
export const artifacts = path.join(root, 'build', 'linux', 'artifacts');

export const CHROMIUM_ID = 'nbmmnckilajnkmbhalmeelpfelkmekje';
export const FIREFOX_ID = 'zlxpcom@zephlock.org';
export const HOST_NAME = 'org.zephlock.zlxpcom';
export const IMPOSTOR_FIREFOX_ID = 'impostor@zephlock.test';
// Firefox gives each add-on a random origin; fixed ones let the test open their pages.
const FIREFOX_UUIDS = {
  [FIREFOX_ID]: '6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d',
  [IMPOSTOR_FIREFOX_ID]: '0e9d8c7b-6a5f-4e3d-9c1b-0a9f8e7d6c5b',
};

export const browsers = {
  chromium: { exe: '/usr/bin/chromium', package: 'chromium' },
  firefox: { exe: '/usr/bin/firefox-esr', package: 'firefox-esr' },
};

// Whether the browser can run here; under CI a missing one is a failure, elsewhere a skip reason.
export function missing(kind) {
  const { exe, package: pkg } = browsers[kind];
  const absent = [];
  if (!fs.existsSync(exe)) absent.push(`${pkg} (${exe})`);
  if (!fs.existsSync(zlhost)) absent.push(`the host (${zlhost}; build the zlhost target)`);
  if (!fs.existsSync(zlctl)) absent.push(`zlctl (${zlctl})`);
  if (!absent.length) return null;
  const why = `needs ${absent.join(', ')}`;
  if (process.env.CI === 'true') throw new Error(why);
  return why;
}

export function version(kind) {
  const r = spawnSync(browsers[kind].exe, ['--version'], { encoding: 'utf8', env: { ...process.env, HOME: os.tmpdir() } });
  return (r.stdout || '').trim();
}

// A private run: folders and names of its own, and the environment the browser (and so the
// host it starts) gets.
export function privateRun(tag) {
  // Short paths: unix socket addresses (the browser's own, the bus's endpoints) hold 107 bytes.
  const dir = fs.mkdtempSync(path.join(process.platform === 'linux' ? '/tmp' : os.tmpdir(), 'zlbr-'));
  const sub = (name) => {
    const p = path.join(dir, name);
    fs.mkdirSync(p, { recursive: true, mode: 0o700 });
    return p;
  };
  const suffix = `_zlbr${process.pid}_${tag.replace(/\W/g, '')}`;
  const env = {
    ...process.env,
    HOME: sub('h'),
    XDG_CONFIG_HOME: sub('h/.config'),
    XDG_CACHE_HOME: sub('h/.cache'),
    XDG_RUNTIME_DIR: sub('r'),
    XDG_DATA_HOME: sub('d'),
    TMPDIR: sub('t'),
    ZL_BUS_NAME_SUFFIX: suffix,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return {
    dir,
    env,
    suffix,
    cleanup() {
      fs.rmSync(dir, { recursive: true, force: true });
      let names = [];
      try {
        names = fs.readdirSync('/dev/shm');
      } catch {
        return;
      }
      for (const n of names) if (n.startsWith('zl-') && n.includes(suffix)) fs.rmSync(path.join('/dev/shm', n), { force: true });
    },
  };
}

// Registers the host for the run's user, as a user would: zlhost --install.
export function installHost(run) {
  const r = spawnSync(zlhost, ['--install'], { env: run.env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`zlhost --install failed (${r.status}): ${r.stderr}`);
  return r.stdout;
}

// Waits for a condition to hold: the browsers and the host report some state only through
// the file system or the process table, so it is looked at again until it holds (bounded).
export async function waitFor(what, check, { limitMs = 60000 } = {}) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The run's host processes: the zlhost programs whose environment carries the run's bus suffix.
export function hostPids(run) {
  const pids = [];
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (fs.readlinkSync(`/proc/${p}/exe`) !== zlhost) continue;
      const env = fs.readFileSync(`/proc/${p}/environ`, 'latin1').split('\0');
      if (env.includes(`ZL_BUS_NAME_SUFFIX=${run.suffix}`)) pids.push(Number(p));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

// Starts the browser with the extensions loaded; returns it, the ids the browser gave them and
// the address of each one's pages.
export async function launch(kind, run, { extensions = [extensionDir] } = {}) {
  let browser;
  let base;
  if (kind === 'chromium') {
    // The profile is the one the per-user host manifests were written beside
    // (<config>/chromium/NativeMessagingHosts), so --install is what makes the host reachable.
    browser = await puppeteer.launch({
      browser: 'chrome',
      executablePath: browsers.chromium.exe,
      headless: true,
      pipe: true,
      dumpio: process.env.ZL_BROWSER_LOG === '1',
      enableExtensions: true,
      userDataDir: path.join(run.env.XDG_CONFIG_HOME, 'chromium'),
      env: run.env,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    base = (id) => `chrome-extension://${id}/`;
  } else {
    const profile = path.join(run.dir, 'firefox-profile');
    fs.mkdirSync(profile, { recursive: true });
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: browsers.firefox.exe,
      headless: true,
      userDataDir: profile,
      env: { ...run.env, MOZ_CRASHREPORTER_DISABLE: '1' },
      extraPrefsFirefox: {
        'extensions.webextensions.uuids': JSON.stringify(FIREFOX_UUIDS),
        'datareporting.policy.dataSubmissionEnabled': false,
        'app.update.enabled': false,
      },
    });
    base = (id) => `moz-extension://${FIREFOX_UUIDS[id]}/`;
  }
  const ids = [];
  for (const dir of extensions) ids.push(await browser.installExtension(dir));
  return { browser, ids, url: (id, file) => base(id) + file };
}

// The tab an extension opened itself (on install). Firefox lets no remote protocol navigate to
// an extension's page, and its tabs' reported addresses stay about:blank: ask each page instead.
// Waits on such a page watch its document for changes (polling: 'mutation'): a tab in the
// background gets no animation frames.
export async function extensionPage(browser, url) {
  return waitFor(`a tab with ${url}`, async () => {
    for (const page of await browser.pages()) {
      const href = await page.evaluate(() => location.href).catch(() => '');
      if (href === url) return page;
    }
    return null;
  });
}

// zlctl on the run's bus (the component's bus names), as the desktop application.
const busArgs = (name) => ['bus', '--mutex', 'ZEPHLOCK_ASO_MUTEX', '--data', 'ZEPHLOCK_ASO_SHARED_DATA', '--name', name];
export function desktop(run, ...args) {
  return spawnSync(zlctl, [...busArgs('zephlock'), ...args], { env: run.env, encoding: 'utf8' });
}

// A listening desktop application: its output lines, and a way to wait for one.
export function listener(run) {
  const child = spawn(zlctl, [...busArgs('zephlock'), 'listen'], { env: run.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    lines,
    async next(re) {
      for (;;) {
        const hit = lines.find((l) => re.test(l));
        if (hit) return hit;
        if (child.exitCode !== null) throw new Error(`zlctl listen ended: ${lines.join(' | ')}`);
        await new Promise((resolve) => waiters.push(resolve));
      }
    },
    async stop() {
      child.stdin.end();
      return exited;
    },
  };
}

export function participants(run) {
  const r = spawnSync(zlctl, [...busArgs('counter'), 'count'], { env: run.env, encoding: 'utf8' });
  const m = /^(\d+) participants/.exec(r.stdout || '');
  if (!m) throw new Error(`zlctl count: ${r.stdout} ${r.stderr}`);
  return Number(m[1]);
}

// The fingerprint daemon with a virtual reader on a private system bus (tests/unlock/fprint_rig.py).
export async function fingerprintRig(run) {
  const dir = path.join(run.dir, 'fprint');
  fs.mkdirSync(dir);
  const rig = spawn('/usr/bin/python3', [path.join(root, 'tests', 'unlock', 'fprint_rig.py'), dir, 'enrolled'],
    { stdio: ['pipe', 'pipe', 'ignore'], env: run.env });
  rig.on('error', () => {});
  const exited = new Promise((resolve) => rig.on('exit', resolve));
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: rig.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const next = async (prefix) => {
    for (;;) {
      const at = lines.findIndex((l) => l.startsWith(prefix));
      if (at >= 0) return lines.splice(0, at + 1).pop();
      if (rig.exitCode !== null) return null;
      await new Promise((resolve) => waiters.push(resolve));
    }
  };
  const first = await next('');
  return {
    first,
    next,
    send: (line) => rig.stdin.write(line + '\n'),
    async stop() {
      rig.stdin.end('quit\n');
      return exited;
    },
  };
}

export function uninstallHost(run) {
  return spawnSync(zlhost, ['--uninstall'], { env: run.env, encoding: 'utf8' });
}
