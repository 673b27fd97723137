// Microseconds per call of the module's dispatch ("listNotebooks" with one
// notebook open) and of import_updates of an update it refuses quickly,
// to set beside notes-core-bench's native figures.
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.NOTES_CORE_BUILD ?? path.resolve(here, '../../../../build/wasm/notes-core-wasm');
const { default: createNotesCore } = await import(pathToFileURL(path.join(buildDir, 'notes_core.mjs')).href);
const m = await createNotesCore({ wasmBinary: readFileSync(path.join(buildDir, 'notes_core.wasm')) });
m.dispatch('{"type":"createNotebook","name":"Bench","id":"nb-1","now":1}');

function perCall(n, fn) {
  for (let i = 0; i < 1000; i++) fn();
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) fn();
  return Number(process.hrtime.bigint() - t0) / 1000 / n;
}
const list = perCall(20000, () => m.dispatch('{"type":"listNotebooks","now":2}'));
const bytes = new Uint8Array(16);
const upd = perCall(20000, () => m.import_updates('pg-none', bytes));
console.log(JSON.stringify({ dispatch_list_us: list, import_updates_refused_us: upd }));
