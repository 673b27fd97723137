// The trace replay inside a page under the application's policy: the
// engine's script API and a plain string, on the trace the server names.
import { init, MavoDoc } from '/index.mjs';

async function run() {
  const t00 = performance.now();
  await init();
  const init_ms = performance.now() - t00;
  const res = await fetch('/trace.json.gz');
  const json = await new Response(res.body.pipeThrough(new DecompressionStream('gzip'))).text();
  const trace = JSON.parse(json);
  const t0 = performance.now();
  const doc = new MavoDoc();
  doc.setPeerId(1n);
  const t = doc.getText('text');
  for (const txn of trace.txns) {
    for (const [pos, del, ins] of txn.patches) {
      if (del) t.delete(pos, del);
      if (ins) t.insert(pos, ins);
    }
    doc.commit();
  }
  const apply_ms = performance.now() - t0;
  const snap = doc.export({ mode: 'snapshot' });
  const t1 = performance.now();
  const fresh = new MavoDoc();
  fresh.import(snap);
  const ok = fresh.getText('text').toString() === trace.endContent;
  const load_ms = performance.now() - t1;
  const t2 = performance.now();
  let s = '';
  for (const txn of trace.txns) for (const [pos, del, ins] of txn.patches) s = s.slice(0, pos) + ins + s.slice(pos + del);
  const string_ms = performance.now() - t2;
  return { ok: ok && s === trace.endContent, init_ms, apply_ms, load_ms, string_ms, snapshot_bytes: snap.length };
}

run().then(
  (r) => (document.getElementById('out').textContent = JSON.stringify(r)),
  (e) => (document.getElementById('out').textContent = JSON.stringify({ ok: false, error: String(e) })),
);
