// The converter worker's module under node: the same calls the worker makes.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const build = process.env.NOTES_CONVERT_BUILD;
const src = process.env.VELKORA_SOURCE_DIR;
const { default: createNotesConvert } = await import(path.join(build, 'notes_convert.mjs'));
const M = await createNotesConvert({ wasmBinary: fs.readFileSync(path.join(build, 'notes_convert.wasm')) });

const enc = new TextEncoder();
const dec = new TextDecoder();

function decodeFrame(frame) {
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  const n = view.getUint32(0, true);
  const json = JSON.parse(dec.decode(frame.subarray(4, 4 + n)));
  const records = [];
  let p = 4 + n;
  while (p < frame.length) {
    const m = view.getUint32(p, true);
    records.push(frame.subarray(p + 4, p + 4 + m));
    p += 4 + m;
  }
  assert.equal(p, frame.length);
  return { json, records };
}

function thrown(fn) {
  try {
    fn();
  } catch (e) {
    assert.equal(typeof e, 'string');
    return JSON.parse(e).err;
  }
  assert.fail('no failure');
}

const fixture = (p) => fs.readFileSync(path.join(src, p));
const request = (kind, fileName, extra = {}) => JSON.stringify({ kind, fileName, ...extra });

test('ping', () => {
  assert.equal(M.ping(), 'Velkora Notes 3.14159.0');
});

test('every kind of file becomes a frame whose plan reads back', () => {
  const cases = [
    ['markdown', 'libs/notes-convert/tests/data/every_block.md', 'Every <block>'],
    ['html', 'libs/notes-convert/tests/data/every_block.html', 'Every <block>'],
    ['docx', 'libs/fmt-docx/tests/data/text.docx', null],
  ];
  for (const [kind, file, title] of cases) {
    const { json, records } = decodeFrame(M.import_file(request(kind, file), fixture(file)));
    assert.equal(json.stats.pages, 1, file);
    assert.equal(records.length, json.stats.images + json.stats.attachments, file);
    if (title) assert.equal(json.page.title, title);
  }
  const one = decodeFrame(M.import_file(request('oneNote', 'New Section 1.one'),
    fs.readFileSync(path.join(src, '../shared/data/onenote/New Section 1.one'))));
  assert.equal(one.json.stats.sections, 1);
  assert.match(one.json.items[0].pages[0].docId, /^pg-[0-9a-f]{16}$/);
});

test('a OneNote section gives the same frame as the native build', (t) => {
  const native = path.join(src, 'build/plan-frames/New Section 1.one.frame');
  if (!fs.existsSync(native)) return t.skip('no frame from the native run');
  const frame = M.import_file(request('oneNote', 'New Section 1.one', { seed: 7 }),
    fs.readFileSync(path.join(src, '../shared/data/onenote/New Section 1.one')));
  assert.deepEqual(Buffer.from(frame), fs.readFileSync(native));
});

test('failures throw the error envelope', () => {
  assert.equal(thrown(() => M.import_file('{"kind":"pdf","fileName":"a"}', new Uint8Array())).code, 'bad_request');
  assert.deepEqual(thrown(() => M.import_file(request('markdown', 'a.md'), new Uint8Array([0xc3, 0x28]))),
    { code: 'format', message: 'the file is not valid UTF-8 text' });
  assert.deepEqual(thrown(() => M.export_file(JSON.stringify({ format: 'md', source: { section: false, title: 'T', pages: [] } }), new Uint8Array())),
    { code: 'bad_request', message: 'nothing to export' });
  assert.equal(thrown(() => M.paste_html('{}')).message, 'missing field `html`');
  // Still usable afterwards.
  assert.equal(M.ping(), 'Velkora Notes 3.14159.0');
});

test('paste and export', () => {
  const png = fixture('libs/notes-convert/tests/data/every_block.md').length > 0;
  assert.ok(png);
  const { json, records } = decodeFrame(M.paste_html(JSON.stringify({ html: '<p>Hi <b>there</b></p>' })));
  assert.equal(json.content.type, 'doc');
  assert.deepEqual(Object.keys(json), ['content', 'warnings']);
  assert.equal(records.length, 0);
  const source = { section: false, title: 'T', pages: [{ title: 'T', doc: json.content, level: 0 }] };
  const md = dec.decode(M.export_file(JSON.stringify({ format: 'md', source }), new Uint8Array()));
  assert.match(md, /Hi \*\*there\*\*/);
  const docx = M.export_file(JSON.stringify({ format: 'docx', source }), new Uint8Array([1, 0, 0]));
  assert.equal(dec.decode(docx.subarray(0, 2)), 'PK');
});

test('a 64 MiB Markdown file', () => {
  const para = 'Some words of a long note, repeated to fill the file.\n\n';
  const bytes = enc.encode(para.repeat(Math.ceil((64 << 20) / para.length)));
  const { json } = decodeFrame(M.import_file(request('markdown', 'big.md'), bytes));
  assert.equal(json.stats.pages, 1);
  assert.ok(json.page.blocks.length > 1000000);
});
