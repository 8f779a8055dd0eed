// The in-process reference for the host's batch: the add-on's FFI client (addon/zl.mjs, koffi)
// decrypting every value of a vault in Node, one zl_decryptcbc and one zl_free per value, as the
// add-on's script does on unlock.
//
//   node bench/ffi_decrypt.mjs VAULT-FILE
//
// VAULT-FILE holds the key on its first line and one sealed value per line after it. For each
// line "go" on standard input, the script decrypts the whole vault and answers one line with the
// number of values that decrypted; bench_nmhost times each pass from its side of the pipe.
import fs from 'node:fs';
import readline from 'node:readline';

const { stringFn } = await import('../addon/zl.mjs');
const decryptcbc = stringFn('zl_decryptcbc', 2);

const [key, ...sealed] = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);

function unlock() {
  const values = new Array(sealed.length);
  let ok = 0;
  for (let i = 0; i < sealed.length; ++i) {
    values[i] = decryptcbc(key, sealed[i]);
    if (values[i] !== null && values[i] !== '') ++ok;
  }
  return ok;
}

process.stdout.write('ready\n');
for await (const line of readline.createInterface({ input: process.stdin })) {
  if (line !== 'go') break;
  process.stdout.write(`${unlock()}\n`);
}
