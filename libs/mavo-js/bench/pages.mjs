#!/usr/bin/env node
// The small-page rows of mavo-trace-report, done by Yjs: the same page
// shapes (a "doc" map of paragraphs, each a map holding a text in a list,
// typed in 5 transactions; a "meta" map with a title; optionally 10,000
// further one-character edits) encoded as one update, then imported into
// fresh documents and read as JSON, over 10,000 pages (1,000 for the large
// shapes). Prints rows in
// the trace report's layout so they sit beside the engine's.
//   node pages.mjs [--pages N] [--json]
import * as Y from 'yjs';

function parseArgs(argv) {
  const a = { pages: 10000, json: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--pages') a.pages = Number(argv[++i]);
    else if (argv[i] === '--json') a.json = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return a;
}

function paragraphText(i) {
  let s = '';
  while (s.length < 100) s += `Paragraph ${i} holds a line of plain words. `;
  return s.slice(0, 100);
}

function makePage(n, history) {
  const doc = new Y.Doc();
  doc.clientID = 1;
  const meta = doc.getMap('meta');
  const root = doc.getMap('doc');
  const texts = [];
  doc.transact(() => {
    meta.set('title', 'A page of the notebook');
    root.set('nodeName', 'doc');
    root.set('attributes', new Y.Map());
    root.set('children', new Y.Array());
  });
  const children = root.get('children');
  for (let i = 0; i < n; i++) {
    const text = new Y.Text();
    doc.transact(() => {
      const p = new Y.Map();
      children.push([p]);
      p.set('nodeName', 'paragraph');
      p.set('attributes', new Y.Map());
      const kids = new Y.Array();
      p.set('children', kids);
      kids.push([text]);
    });
    const s = paragraphText(i);
    for (let part = 0; part < 5; part++) {
      doc.transact(() => text.insert(part * 20, s.slice(part * 20, part * 20 + 20)));
    }
    texts.push(text);
  }
  for (let i = 0; i < history && n > 0; i++) {
    const t = texts[Math.floor(i / 2) % n];
    doc.transact(() => {
      if (i % 2 === 0) t.insert((i * 37) % 100, 'x');
      else t.delete(((i - 1) * 37) % 100, 1);
    });
  }
  const update = Y.encodeStateAsUpdate(doc);
  const json = JSON.stringify({ doc: root.toJSON(), meta: meta.toJSON() });
  return { update, json };
}

function measure(name, n, history, count) {
  const { update, json } = makePage(n, history);
  const row = { trace: name, build: 'yjs', pages: count, snapshot_bytes: update.length };
  for (const deep of [false, true]) {
    const held = [];
    let ms = 0;
    for (let i = 0; i < count; i++) {
      if (held.length === 1000) held.length = 0;
      const start = performance.now();
      const doc = new Y.Doc();
      Y.applyUpdate(doc, update);
      if (deep) {
        const v = { doc: doc.getMap('doc').toJSON(), meta: doc.getMap('meta').toJSON() };
        if (v.doc.children.length !== n) throw new Error('a page read back wrong');
      }
      ms += performance.now() - start;
      held.push(doc);
    }
    row[deep ? 'import_deep_us' : 'import_us'] = (ms * 1e3) / count;
  }
  const runs = [];
  for (let r = 0; r < 5; r++) {
    const start = performance.now();
    for (let k = 0; k < 100; k++) JSON.parse(json);
    runs.push(((performance.now() - start) * 1e3) / 100);
  }
  runs.sort((a, b) => a - b);
  row.baseline_json_us = runs[2];
  return row;
}

const args = parseArgs(process.argv.slice(2));
if (!args.json) console.log('| page | build | pages | import | import and deep read |\n|---|---|---|---|---|');
// The larger shapes take milliseconds a page in Yjs: a tenth of the pages
// gives the same per-page figure in a bounded time.
for (const [name, n, history, share] of [['page-20', 20, 0, 1], ['page-200', 200, 0, 10], ['page-20-history', 20, 10000, 10]]) {
  const r = measure(name, n, history, Math.max(1, Math.floor(args.pages / share)));
  if (args.json) console.log(JSON.stringify(r));
  else
    console.log(
      `| ${r.trace} | yjs | ${r.pages} pages of ${r.snapshot_bytes} B | import ${r.import_us.toFixed(1)} us ` +
        `| import and deep read ${r.import_deep_us.toFixed(1)} us (JSON.parse ${r.baseline_json_us.toFixed(1)} us) |`,
    );
}
