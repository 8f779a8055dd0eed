// Import first: keeps a test file's bus and folders apart from the user's real ones and from
// other runs. The library adds ZL_BUS_NAME_SUFFIX to its lock's and table's names, so the
// component's bus names become private to this run; participants started later inherit it.
// On Linux the bus's endpoints (XDG_RUNTIME_DIR) and the data-protection key (XDG_DATA_HOME)
// go to a private folder; the folder, and the shared-memory objects named with the suffix, are
// removed when the process exits. (Node for Windows cannot hand a variable it sets itself to the
// library's C runtime: there the suffix comes from the environment, as scripts/test-all.sh sets it.)
// A process started by a private run (a participant) inherits it as it is: ZL_JS_PRIVATE_RUN
// names the run's folder, and whoever set it removes it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

if (process.platform !== 'win32' && !process.env.ZL_JS_PRIVATE_RUN) {
  if (!process.env.ZL_BUS_NAME_SUFFIX) process.env.ZL_BUS_NAME_SUFFIX = `_zljs${process.pid}`;
  const suffix = process.env.ZL_BUS_NAME_SUFFIX;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zljs-run-'));
  for (const sub of ['run', 'data']) fs.mkdirSync(path.join(folder, sub), { mode: 0o700 });
  process.env.XDG_RUNTIME_DIR = path.join(folder, 'run');
  process.env.XDG_DATA_HOME = path.join(folder, 'data');
  process.env.ZL_JS_PRIVATE_RUN = folder;
  process.on('exit', () => {
    fs.rmSync(folder, { recursive: true, force: true });
    let names = [];
    try {
      names = fs.readdirSync('/dev/shm');
    } catch {
      return;
    }
    for (const n of names) {
      if (n.startsWith('zl-') && n.includes(suffix)) fs.rmSync(path.join('/dev/shm', n), { force: true });
    }
  });
}

export const busNameSuffix = process.env.ZL_BUS_NAME_SUFFIX || '';
