// Loads the library the way the add-on's script does: by path, exports by name, every returned
// char* copied out and released with zl_free.
import koffi from 'koffi';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function libraryPath() {
  if (process.env.ZLXPCOM_LIB) return process.env.ZLXPCOM_LIB;
  const name = process.platform === 'win32' ? 'ZLXPCOM.dll' : 'libzlxpcom.so';
  const build = process.platform === 'win32' ? 'windows' : 'linux';
  return path.join(here, '..', 'build', build, 'bin', name);
}

export const lib = koffi.load(libraryPath());

// char* results come back as raw pointers so that we can free them ourselves.
const zl_free = lib.func('void zl_free(void *p)');

function takeString(ptr) {
  if (ptr === null) return null;
  const text = koffi.decode(ptr, 'char', -1);
  zl_free(ptr);
  return text;
}

// fn('zl_encrypt', 2) -> (a, b) => string | null, with the result released.
export function stringFn(name, argc) {
  const params = Array(argc).fill('const char *').join(', ');
  const f = lib.func(`void *${name}(${params})`);
  return (...args) => takeString(f(...args));
}

export function boolFn(name, argc) {
  const params = Array(argc).fill('const char *').join(', ');
  return lib.func(`bool ${name}(${params})`);
}

export { koffi, zl_free };
