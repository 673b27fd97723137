// Benchmarks in Chromium, each beside its baseline in the same run:
// loadNotebook against a bare IndexedDB read of the same rows (goal ≤ 1.5×),
// one persister flush of a typing burst against one bare transaction
// putting the same rows (goal ≤ 1.3×).
import { it } from 'vitest';
import { useHarness } from '../harness/browser';
import { report } from '../harness/bench';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';

it('loadNotebook and one persister flush', async () => {
  const ctx = await h.context();
  const page = await h.page(ctx);
  await page.goto(`${h.url}/tests/pages/store.html`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
  const docs = SMOKE ? 1000 : 10001;
  const r = await page.evaluate(async (docs) => {
    const { IndexedDbNotesStore, Persister } = (window as any).__store;
    const s = new IndexedDbNotesStore();
    const db: IDBDatabase = await s.open();
    // A page snapshot of a few KB and 20 typing updates each.
    const snapshot = new Uint8Array(4096).map((_, i) => i * 31);
    const update = new Uint8Array(120).map((_, i) => i * 7);
    for (let start = 0; start < docs; start += 500) {
      const batch = [];
      for (let d = start; d < Math.min(docs, start + 500); d++) {
        batch.push({ kind: 'replace', notebook: 'nb', doc: `doc-${d}`, bytes: snapshot });
        for (let k = 0; k < 20; k++) batch.push({ kind: 'append', notebook: 'nb', doc: `doc-${d}`, bytes: update });
      }
      await s.apply(batch);
    }
    const range = IDBKeyRange.bound(['nb'], ['nb', []]);
    const bare = async () => {
      const store = db.transaction('docs', 'readonly').objectStore('docs');
      const get = <T,>(r: IDBRequest<T>) => new Promise<T>((res, rej) => ((r.onsuccess = () => res(r.result)), (r.onerror = () => rej(r.error))));
      const [k, v] = await Promise.all([get(store.getAllKeys(range)), get(store.getAll(range))]);
      return k.length + v.length;
    };
    const median = (xs: number[]) => xs.sort((a, b) => a - b)[xs.length >> 1];
    const time = async (f: () => Promise<unknown>, n: number) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        await f();
        out.push(performance.now() - t);
      }
      return median(out);
    };
    const reps = docs > 5000 ? 5 : 9;
    await bare();
    await s.loadNotebook('nb');
    const loadBase = await time(bare, reps);
    const load = await time(() => s.loadNotebook('nb'), reps);

    // A typing burst: 40 appends on 2 documents.
    const burst = Array.from({ length: 40 }, (_, i) => ({ kind: 'append', notebook: 'nb2', doc: `p${i % 2}`, bytes: update }));
    let seq = 1;
    const bareFlush = () =>
      new Promise<void>((res, rej) => {
        const tx = db.transaction(['docs', 'blobs'], 'readwrite');
        const st = tx.objectStore('docs');
        for (const e of burst) st.put(e.bytes, [e.notebook, `bare-${e.doc}`, seq++]);
        tx.oncomplete = () => res();
        tx.onerror = tx.onabort = () => rej(tx.error);
        tx.commit();
      });
    const p = new Persister(s, 1e9);
    const flush = () => {
      p.enqueue(burst);
      return p.flush();
    };
    // Turn about, so both see the same state of the machine.
    const a: number[] = [];
    const b: number[] = [];
    for (let i = 0; i < 61; i++) {
      for (const [f, out] of (i % 2 ? [[bareFlush, a], [flush, b]] : [[flush, b], [bareFlush, a]]) as [() => Promise<unknown>, number[]][]) {
        const t = performance.now();
        await f();
        out.push(performance.now() - t);
      }
    }
    const flushBase = median(a.slice(1));
    const flushed = median(b.slice(1));
    return { loadBase, load, flushBase, flushed };
  }, docs);
  report('store', [
    { name: `loadNotebook of ${docs} documents`, value: r.load, baseline: r.loadBase, baselineName: 'bare IndexedDB read', goal: 1.5 },
    { name: 'persister flush of 40 appends on 2 documents', value: r.flushed, baseline: r.flushBase, baselineName: 'one bare transaction', goal: 1.3 },
  ]);
}, 600_000);
