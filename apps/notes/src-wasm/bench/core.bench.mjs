// Microseconds per call of the module's dispatch ("listNotebooks" with one
// notebook open) and of import_updates of one keystroke typed into the
// page's replica (the engine's script module), to set beside the native
// figures of notes-core-bench's BM_dispatch_module_calls, which does the same.
//   node core.bench.mjs [--calls N]
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(here, '../../../../build/wasm');
const coreDir = process.env.NOTES_CORE_BUILD ?? path.join(build, 'notes-core-wasm');
const mavoDir = process.env.MAVO_JS_BUILD ?? path.join(build, 'mavo-js');
const { default: createNotesCore } = await import(pathToFileURL(path.join(coreDir, 'notes_core.mjs')).href);
const mavo = await import(pathToFileURL(path.join(mavoDir, 'index.mjs')).href);
await mavo.init({ wasmBinary: readFileSync(path.join(mavoDir, 'mavo-js.wasm')) });
const m = await createNotesCore({ wasmBinary: readFileSync(path.join(coreDir, 'notes_core.wasm')) });

const at = process.argv.indexOf('--calls');
const calls = at > 0 ? Number(process.argv[at + 1]) : 5000;

function ok(text) {
  const v = JSON.parse(text);
  if (!v.ok) throw new Error(text);
  return v.ok;
}

const hello = ok(m.dispatch('{"type":"hello","deviceId":"bench","now":1}'));
ok(m.dispatch('{"type":"createNotebook","name":"Bench","id":"nb-1","now":1}'));
const section = ok(m.dispatch('{"type":"createSection","notebook":"nb-1","title":"S","now":1}')).id;
const page = ok(m.dispatch(`{"type":"createPage","notebook":"nb-1","parent":"${section}","title":"P","now":1}`)).page.docId;
ok(m.dispatch(`{"type":"openPage","docId":"${page}","now":1}`));
m.take_persist_effects();

// The front end's replica of the open page, as the mirror peer.
const replica = new mavo.MavoDoc();
replica.import(m.export_updates(page, new Uint8Array(0)));
replica.setPeerId(hello.mirrorPeer);
const text = replica.getMap('doc').get('children').get(0).get('children').get(0);
let typed = 0;
function keystroke() {
  const from = replica.oplogVersion();
  text.insert(typed++, 'k');
  replica.commit();
  return replica.export({ mode: 'update', from });
}

const list = '{"type":"listNotebooks","now":2}';
let listNs = 0n;
let keyNs = 0n;
for (let i = 0; i < calls + 500; i++) {
  const t0 = process.hrtime.bigint();
  const listed = m.dispatch(list);
  const t1 = process.hrtime.bigint();
  const bytes = keystroke();
  const t2 = process.hrtime.bigint();
  const imported = m.import_updates(page, bytes);
  const t3 = process.hrtime.bigint();
  if (!listed.startsWith('{"ok"') || !imported.startsWith('{"ok"')) throw new Error(imported);
  m.take_persist_effects();
  // The first 500 calls warm the engine up.
  if (i >= 500) {
    listNs += t1 - t0;
    keyNs += t3 - t2;
  }
}
console.log(JSON.stringify({ calls, list_us: Number(listNs) / 1000 / calls, key_us: Number(keyNs) / 1000 / calls }));
