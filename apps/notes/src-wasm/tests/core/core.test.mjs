// The notes-core module under node: each function's contract, arguments of
// the wrong type, and two instances as two devices.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.NOTES_CORE_BUILD ?? path.resolve(here, '../../../../../build/wasm/notes-core-wasm');
const { default: createNotesCore } = await import(pathToFileURL(path.join(buildDir, 'notes_core.mjs')).href);
const wasmBinary = readFileSync(path.join(buildDir, 'notes_core.wasm'));
const instance = () => createNotesCore({ wasmBinary });

function ok(text) {
  assert.equal(typeof text, 'string');
  const v = JSON.parse(text);
  assert.ok(v.ok, text);
  return v.ok;
}
function err(text) {
  assert.equal(typeof text, 'string');
  const v = JSON.parse(text);
  assert.ok(v.err, text);
  return v.err;
}
function thrown(fn) {
  try {
    fn();
  } catch (e) {
    return err(e);
  }
  assert.fail('expected a thrown envelope');
}

test('dispatch answers envelopes and never throws', async () => {
  const m = await instance();
  assert.equal(m.ping(), 'Velkora Notes 3.14159.0');
  const made = ok(m.dispatch('{"type":"createNotebook","name":"Work","id":"nb-1","now":1000}'));
  assert.equal(made.type, 'notebook');
  assert.equal(made.notebook.info.created, 1000);
  assert.deepEqual(ok(m.dispatch('{"type":"getTree","notebook":"nb-1"}')).tree, []);
  assert.equal(err(m.dispatch('{"type":')).code, 'bad_request');
  assert.equal(err(m.dispatch('{"type":"getTree","notebook":"zz"}')).message, 'no open notebook zz');
  // JSON text cannot carry a lone surrogate; a text argument can, and it is written back as U+FFFD.
  assert.equal(err(m.dispatch(JSON.stringify({ type: 'hello', deviceId: '\ud800' }))).code, 'bad_request');
  assert.equal(thrown(() => m.put_blob('nb-\ud800', new Uint8Array([1]))).message, 'no open notebook nb-\ufffd');
  const effects = m.take_persist_effects();
  assert.ok(effects instanceof Uint8Array && effects.length > 0);
  // Taken once: the queue is empty afterwards.
  assert.deepEqual([...m.take_persist_effects()], [0, 0, 0, 0]);
  const genesis = m.page_genesis();
  assert.ok(genesis instanceof Uint8Array && genesis.length > 0);
});

test('bytes entry points and blobs', async () => {
  const m = await instance();
  ok(m.dispatch('{"type":"createNotebook","name":"B","id":"nb-b"}'));
  const bytes = new Uint8Array([1, 2, 3]);
  const id = m.put_blob('nb-b', bytes);
  assert.equal(id, m.blob_id(bytes));
  assert.match(id, /^[0-9a-f]{64}$/);
  assert.equal(thrown(() => m.put_blob('nb-x', bytes)).code, 'unknown_notebook');
  assert.equal(err(m.import_updates('pg-none', bytes)).code, 'unknown_doc');
  assert.equal(err(m.apply_import('{"type":"listNotebooks"}', new Uint8Array())).message,
    'apply_import takes an import request');
  assert.equal(err(m.import_backup(new Uint8Array([80, 75]))).code.length > 0, true);
  const loaded = JSON.parse(m.load_doc('nb-c', 'nb-c', new Uint8Array([9]), new Uint8Array()));
  assert.ok(loaded.ok || loaded.err);
});

test('wrong argument types answer bad_request, returned or thrown', async () => {
  const m = await instance();
  const returned = [
    () => m.dispatch(42),
    () => m.dispatch(),
    () => m.load_doc('a', 'b', [1, 2], new Uint8Array()),
    () => m.import_updates('d', 'bytes'),
    () => m.import_backup(null),
    () => m.apply_import({}, new Uint8Array()),
    () => m.blob_id([1]),
  ];
  for (const call of returned) assert.equal(err(call()).code, 'bad_request');
  const throwing = [
    () => m.put_blob(1, new Uint8Array()),
    () => m.put_blob('nb', [1]),
    () => m.rebind_device('a'),
    () => m.import_remote('n', 'd', new Uint8Array().buffer),
    () => m.export_updates('d', undefined),
    () => m.export_update_chunks('d', new Uint8Array(), 1.5),
    () => m.export_update_chunks('d', new Uint8Array(), -1),
    () => m.export_update_chunks('d', new Uint8Array(), 2 ** 53 + 2),
    () => m.export_update_chunks('d', new Uint8Array(), '10'),
    () => m.version_vector(7),
    () => m.export_backup('nb', 'x'),
  ];
  for (const call of throwing) assert.equal(thrown(call).code, 'bad_request');
});

test('a notebook travels between two instances by backup', async () => {
  const a = await instance();
  const b = await instance();
  ok(a.dispatch('{"type":"createNotebook","name":"Trip","id":"nb-t","now":5}'));
  const archive = a.export_backup('nb-t', new Uint8Array());
  assert.ok(archive instanceof Uint8Array);
  const restored = ok(b.import_backup(archive));
  assert.equal(restored.type, 'backupImported');
  assert.deepEqual(ok(b.dispatch('{"type":"getTree","notebook":"nb-t"}')).tree,
    ok(a.dispatch('{"type":"getTree","notebook":"nb-t"}')).tree);
  assert.equal(err(b.import_backup(archive)).code, 'notebook_open');
  // Later edits travel as updates against the other side's version.
  const s = ok(a.dispatch('{"type":"createSection","notebook":"nb-t","title":"New","now":6}')).id;
  ok(a.dispatch(`{"type":"createPage","notebook":"nb-t","parent":"${s}","title":"Page"}`));
  const updates = a.export_updates('nb-t', b.version_vector('nb-t'));
  assert.ok(updates instanceof Uint8Array && updates.length > 0);
  assert.equal(b.import_remote('nb-t', 'nb-t', updates), true);
  assert.equal(b.import_remote('nb-t', 'nb-t', updates), false);
  assert.deepEqual(ok(b.dispatch('{"type":"getTree","notebook":"nb-t"}')).tree,
    ok(a.dispatch('{"type":"getTree","notebook":"nb-t"}')).tree);
  const chunks = a.export_update_chunks('nb-t', new Uint8Array(), 64);
  const view = new DataView(chunks.buffer, chunks.byteOffset, chunks.byteLength);
  let at = 0, count = 0;
  while (at < chunks.length) { at += 4 + view.getUint32(at, true); count++; }
  assert.equal(at, chunks.length);
  assert.ok(count >= 1);
  assert.equal(thrown(() => b.import_remote('nb-none', 'nb-t', updates)).code, 'unknown_notebook');
  assert.equal(thrown(() => a.version_vector('zz')).code, 'unknown_doc');
  assert.equal(a.rebind_device('desktop', 'laptop'), null);
  assert.equal(thrown(() => a.export_backup('nb-none', new Uint8Array())).code, 'unknown_notebook');
});

test('the sync functions throw their message alone, and handle answers an event', async () => {
  const m = await instance();
  const message = (fn) => {
    try {
      fn();
    } catch (e) {
      assert.equal(typeof e, 'string');
      return e;
    }
    assert.fail('expected a thrown message');
  };
  const cases = [
    [() => m.sync_status(1), 'sync_status: argument 1 must be a string'],
    [() => m.sync_join_start('x', '1'), 'sync_join_start: argument 2 must be a number'],
    [() => m.sync_seal_doc('n', 'd', 0, [1]), 'sync_seal_doc: argument 4 must be a Uint8Array'],
    [() => m.sync_device_create(1), 'sync_device_create takes 0 arguments, got 1'],
    [() => m.sync_status('0'.repeat(32)), `unknown shared notebook ${'0'.repeat(32)}`],
    [() => m.sync_device_load(new Uint8Array(3)), 'malformed device keys'],
  ];
  for (const [fn, text] of cases) assert.equal(message(fn), text);
  assert.deepEqual(JSON.parse(m.sync_handle('n', null, 0)),
    { type: 'invalid', reason: 'sync_handle: argument 2 must be a Uint8Array' });
  // The random source is the platform's: two devices never share keys.
  const a = m.sync_device_create();
  const b = m.sync_device_create();
  assert.equal(a.length, 69);
  assert.notDeepEqual(a, b);
  assert.equal(m.sync_device_load(a).length, 64);
  assert.equal(m.sync_take_payload().length, 0);
});
