#!/usr/bin/env node
// Replays an editing trace through the engine's script API, through a plain
// JavaScript string and through Yjs, each in a fresh process per run, and
// prints the medians side by side.
//   node trace.mjs [--build DIR] [--runs N] [--trace NAME] [--json FILE] [--ci]
// DIR is the WebAssembly build (default build/wasm); NAME a trace of
// ../shared/data/traces (default automerge-paper; friendsforever and
// clownschool are the concurrent ones, replayed with one document per
// agent). --ci: the smallest trace, one run.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const LIBS = ['mavo-js', 'yjs', 'string'];

function parseArgs(argv) {
  const a = { build: path.join(root, 'build/wasm'), runs: 5, trace: 'automerge-paper', json: null, child: null };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i];
    if (k === '--build') a.build = path.resolve(argv[++i]);
    else if (k === '--runs') a.runs = Number(argv[++i]);
    else if (k === '--trace') a.trace = argv[++i];
    else if (k === '--json') a.json = argv[++i];
    else if (k === '--ci') {
      a.runs = 1;
      a.trace = 'friendsforever_flat';
    } else if (k === '--child') a.child = argv[++i];
    else throw new Error(`unknown argument ${k}`);
  }
  return a;
}

const CONCURRENT = ['friendsforever', 'clownschool'];

function loadTrace(name) {
  const kind = CONCURRENT.includes(name) ? 'concurrent' : 'sequential';
  const file = path.join(root, '../shared/data/traces', kind, `${name}.json.gz`);
  return JSON.parse(gunzipSync(readFileSync(file)).toString('utf8'));
}

// A concurrent trace: one document per agent; before each of its txns an
// agent takes the updates of the txn's ancestors it has not seen, then
// edits; each txn's local update is kept for the others. At the end every
// agent takes everything and must read the expected text.
function replayConcurrent(trace, lib) {
  const agents = Array.from({ length: trace.numAgents }, (_, a) => lib.newDoc(a));
  const seen = agents.map(() => new Set());
  const updates = new Array(trace.txns.length);
  const catchUp = (a, roots) => {
    const need = [];
    const stack = [...roots];
    while (stack.length) {
      const p = stack.pop();
      if (seen[a].has(p)) continue;
      seen[a].add(p);
      need.push(p);
      for (const q of trace.txns[p].parents) stack.push(q);
    }
    need.sort((x, y) => x - y);
    for (const p of need) lib.apply(agents[a], updates[p]);
  };
  const t0 = performance.now();
  trace.txns.forEach((txn, i) => {
    catchUp(txn.agent, txn.parents);
    updates[i] = lib.edit(agents[txn.agent], txn.patches);
    seen[txn.agent].add(i);
  });
  const apply_ms = performance.now() - t0;
  const all = trace.txns.map((_, i) => i);
  let ok = true;
  for (let a = 0; a < agents.length; a++) {
    catchUp(a, all);
    ok = ok && lib.text(agents[a]) === trace.endContent;
  }
  return { apply_ms, ok, doc: agents[0] };
}

async function runChild(lib, args) {
  const trace = loadTrace(args.trace);
  const txns = trace.txns;
  if (trace.kind === 'concurrent') return runConcurrentChild(lib, args, trace);
  let apply_ms, load_ms = null, load_warm_ms = null, snapshot_bytes = null, text, memory_bytes = null;
  // The first load runs code the replay did not; later ones show it compiled.
  const warm = (load) => {
    let best = Infinity;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      load();
      best = Math.min(best, performance.now() - t);
    }
    return best;
  };
  if (lib === 'string') {
    const t0 = performance.now();
    let s = '';
    for (const txn of txns) {
      for (const [pos, del, ins] of txn.patches) s = s.slice(0, pos) + ins + s.slice(pos + del);
    }
    apply_ms = performance.now() - t0;
    text = s;
  } else if (lib === 'yjs') {
    const Y = await import(pathToFileURL(path.join(here, 'node_modules/yjs/dist/yjs.mjs')).href);
    const heap0 = process.memoryUsage().heapUsed;
    const t0 = performance.now();
    const doc = new Y.Doc();
    const yt = doc.getText('text');
    for (const txn of txns) {
      doc.transact(() => {
        for (const [pos, del, ins] of txn.patches) {
          if (del) yt.delete(pos, del);
          if (ins) yt.insert(pos, ins);
        }
      });
    }
    apply_ms = performance.now() - t0;
    // What the replay added to the script heap.
    memory_bytes = process.memoryUsage().heapUsed - heap0;
    const snap = Y.encodeStateAsUpdate(doc);
    snapshot_bytes = snap.length;
    const t1 = performance.now();
    const fresh = new Y.Doc();
    Y.applyUpdate(fresh, snap);
    text = fresh.getText('text').toString();
    load_ms = performance.now() - t1;
    load_warm_ms = warm(() => {
      const d = new Y.Doc();
      Y.applyUpdate(d, snap);
      d.getText('text').toString();
    });
  } else {
    const dir = path.join(args.build, 'mavo-js');
    const mavo = await import(pathToFileURL(path.join(dir, 'index.mjs')).href);
    await mavo.init({ wasmBinary: readFileSync(path.join(dir, 'mavo-js.wasm')) });
    const t0 = performance.now();
    const doc = new mavo.MavoDoc();
    doc.setPeerId(1n);
    const t = doc.getText('text');
    for (const txn of txns) {
      for (const [pos, del, ins] of txn.patches) {
        if (del) t.delete(pos, del);
        if (ins) t.insert(pos, ins);
      }
      doc.commit();
    }
    apply_ms = performance.now() - t0;
    // The engine's whole linear memory (it never shrinks).
    memory_bytes = mavo._memoryBytes();
    const snap = doc.export({ mode: 'snapshot' });
    snapshot_bytes = snap.length;
    const t1 = performance.now();
    const fresh = new mavo.MavoDoc();
    fresh.import(snap);
    text = fresh.getText('text').toString();
    load_ms = performance.now() - t1;
    load_warm_ms = warm(() => {
      const d = new mavo.MavoDoc();
      d.import(snap);
      d.getText('text').toString();
      d.free();
    });
  }
  const ok = text === trace.endContent;
  process.stdout.write(JSON.stringify({ apply_ms, load_ms, load_warm_ms, snapshot_bytes, memory_bytes, ok }));
}

async function runConcurrentChild(lib, args, trace) {
  let impl;
  if (lib === 'string') {
    process.stdout.write(JSON.stringify({ apply_ms: null, load_ms: null, load_warm_ms: null, ok: true }));
    return;
  }
  if (lib === 'yjs') {
    const Y = await import(pathToFileURL(path.join(here, 'node_modules/yjs/dist/yjs.mjs')).href);
    impl = {
      newDoc(a) {
        const doc = new Y.Doc();
        doc.clientID = a + 1;
        doc.on('update', (u, _origin, _doc, tr) => {
          if (tr.local) doc.lastUpdate = u;
        });
        return doc;
      },
      apply: (doc, u) => Y.applyUpdate(doc, u, 'remote'),
      edit(doc, patches) {
        const t = doc.getText('text');
        doc.transact(() => {
          for (const [pos, del, ins] of patches) {
            if (del) t.delete(pos, del);
            if (ins) t.insert(pos, ins);
          }
        });
        return doc.lastUpdate;
      },
      text: (doc) => doc.getText('text').toString(),
      snapshot: (doc) => Y.encodeStateAsUpdate(doc),
      load(snap) {
        const d = new Y.Doc();
        Y.applyUpdate(d, snap);
        return d.getText('text').toString();
      },
    };
  } else {
    const dir = path.join(args.build, 'mavo-js');
    const mavo = await import(pathToFileURL(path.join(dir, 'index.mjs')).href);
    await mavo.init({ wasmBinary: readFileSync(path.join(dir, 'mavo-js.wasm')) });
    impl = {
      newDoc(a) {
        const doc = new mavo.MavoDoc();
        doc.setPeerId(BigInt(a + 1));
        doc.subscribeLocalUpdates((u) => {
          doc.lastUpdate = u;
        });
        return doc;
      },
      apply: (doc, u) => doc.import(u),
      edit(doc, patches) {
        const t = doc.getText('text');
        for (const [pos, del, ins] of patches) {
          if (del) t.delete(pos, del);
          if (ins) t.insert(pos, ins);
        }
        doc.commit();
        return doc.lastUpdate;
      },
      text: (doc) => doc.getText('text').toString(),
      snapshot: (doc) => doc.export({ mode: 'snapshot' }),
      load(snap) {
        const d = new mavo.MavoDoc();
        d.import(snap);
        const s = d.getText('text').toString();
        d.free();
        return s;
      },
    };
  }
  const { apply_ms, ok, doc } = replayConcurrent(trace, impl);
  const snap = impl.snapshot(doc);
  const t1 = performance.now();
  const loaded = impl.load(snap);
  const load_ms = performance.now() - t1;
  let load_warm_ms = Infinity;
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    impl.load(snap);
    load_warm_ms = Math.min(load_warm_ms, performance.now() - t);
  }
  process.stdout.write(
    JSON.stringify({ apply_ms, load_ms, load_warm_ms, snapshot_bytes: snap.length, ok: ok && loaded === trace.endContent }),
  );
}

function median(xs) {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (!s.length) return null;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.child) return runChild(args.child, args);
  const results = [];
  for (const lib of LIBS) {
    const runs = [];
    for (let i = 0; i < args.runs; i++) {
      if (lib === 'string' && CONCURRENT.includes(args.trace)) {
        runs.push({ apply_ms: null, load_ms: null, load_warm_ms: null, ok: true });
        continue;
      }
      const out = execFileSync(
        process.execPath,
        [fileURLToPath(import.meta.url), '--child', lib, '--trace', args.trace, '--build', args.build],
        { maxBuffer: 1 << 24 },
      );
      runs.push(JSON.parse(out.toString()));
    }
    results.push({
      trace: args.trace,
      lib,
      apply_ms: median(runs.map((r) => r.apply_ms)),
      load_ms: median(runs.map((r) => r.load_ms)),
      load_warm_ms: median(runs.map((r) => r.load_warm_ms)),
      snapshot_bytes: runs[0].snapshot_bytes,
      memory_bytes: median(runs.map((r) => r.memory_bytes)),
      ok: runs.every((r) => r.ok),
    });
  }
  // A concurrent trace has no string replay.
  if (results.some((r) => r.lib === 'string' && r.apply_ms === null)) {
    results.splice(results.findIndex((r) => r.lib === 'string'), 1);
  }
  const by = Object.fromEntries(results.map((r) => [r.lib, r]));
  const fmt = (x) => (x === null ? '-' : x.toFixed(1));
  console.log(`trace ${args.trace}, ${args.runs} run(s), medians`);
  console.log('| lib | apply ms | load ms (first) | load ms (warm) | snapshot bytes | memory bytes | ok |');
  console.log('|---|---:|---:|---:|---:|---:|---|');
  for (const r of results) {
    console.log(
      `| ${r.lib} | ${fmt(r.apply_ms)} | ${fmt(r.load_ms)} | ${fmt(r.load_warm_ms)} | ${r.snapshot_bytes ?? '-'} | ${r.memory_bytes ?? '-'} | ${r.ok} |`,
    );
  }
  console.log(
    `apply: Yjs / mavo-js = ${(by.yjs.apply_ms / by['mavo-js'].apply_ms).toFixed(2)}x (goal >= 3); ` +
      `load: Yjs / mavo-js = ${(by.yjs.load_ms / by['mavo-js'].load_ms).toFixed(2)}x first, ` +
      `${(by.yjs.load_warm_ms / by['mavo-js'].load_warm_ms).toFixed(2)}x warm (goal >= 4)`,
  );
  if (args.json) writeFileSync(args.json, JSON.stringify({ results }, null, 2));
  if (!results.every((r) => r.ok)) process.exitCode = 1;
}

await main();
