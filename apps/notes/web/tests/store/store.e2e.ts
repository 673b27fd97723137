import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

const h = useHarness();

async function storePage(page: Page) {
  await page.goto(`${h.url}/tests/pages/store.html`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
}

describe('IndexedDbNotesStore on Chromium\'s IndexedDB', () => {
  it('the store cases: order, replace, delete, blobs, meta, clear', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    await storePage(page);
    const out = await page.evaluate(async () => {
      const { IndexedDbNotesStore, splitRecords } = (window as any).__store;
      const s = new IndexedDbNotesStore();
      const b = (...xs: number[]) => Uint8Array.from(xs);
      const log = async () => (await s.loadNotebook('nb')).map((d: any) => [d.doc, Array.from(d.snapshot), splitRecords(d.log).map((r: Uint8Array) => Array.from(r))]);
      const steps: unknown[] = [];
      await s.apply([
        { kind: 'append', notebook: 'nb', doc: 'd', bytes: b(1) },
        { kind: 'append', notebook: 'nb', doc: 'd', bytes: b(2) },
        { kind: 'blob', notebook: 'nb', doc: 'sha', bytes: b(5) },
      ]);
      steps.push(await log());
      await s.apply([{ kind: 'replace', notebook: 'nb', doc: 'd', bytes: b(9) }, { kind: 'append', notebook: 'nb', doc: 'd', bytes: b(3) }]);
      steps.push(await log());
      await s.apply([{ kind: 'delete', notebook: 'nb', doc: 'd' }]);
      steps.push(await log(), (await s.blobs('nb')).map((x: Uint8Array) => Array.from(x)), await s.getBlob('nb', 'none'));
      await s.setMeta('selection', { notebook: 'nb', bytes: b(1) });
      steps.push(await s.getMeta('selection'));
      await s.clearAll();
      steps.push(await s.getMeta('selection'), await log());
      return JSON.parse(JSON.stringify(steps, (_k, v) => (v instanceof Uint8Array ? Array.from(v) : v === undefined ? 'undefined' : v)));
    });
    expect(out).toEqual([
      [['d', [], [[1], [2]]]],
      [['d', [9], [[3]]]],
      [],
      [[5]],
      'undefined',
      { notebook: 'nb', bytes: [1] },
      'undefined',
      [],
    ]);
  });

  it('after "saved", a reload brings every write back; one transaction per flush', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    await storePage(page);
    const state = await page.evaluate(async () => {
      const { IndexedDbNotesStore, Persister } = (window as any).__store;
      const s = new IndexedDbNotesStore();
      const db: IDBDatabase = await s.open();
      let transactions = 0;
      const real = db.transaction.bind(db);
      (db as any).transaction = (...a: any[]) => {
        transactions++;
        return (real as any)(...a);
      };
      const p = new Persister(s);
      const t0 = performance.now();
      for (let i = 0; i < 40; i++) p.enqueue([{ kind: 'append', notebook: 'nb', doc: `d${i % 2}`, bytes: Uint8Array.of(i) }]);
      await new Promise<void>((resolve) => p.subscribe(() => p.getState() === 'saved' && resolve()));
      return { transactions, after: performance.now() - t0, status: p.getState() };
    });
    expect(state.status).toBe('saved');
    expect(state.transactions).toBe(1);
    expect(state.after).toBeGreaterThanOrEqual(195);
    await page.reload();
    await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
    const back = await page.evaluate(async () => {
      const { IndexedDbNotesStore, splitRecords } = (window as any).__store;
      const docs = await new IndexedDbNotesStore().loadNotebook('nb');
      return docs.map((d: any) => [d.doc, splitRecords(d.log).map((r: Uint8Array) => r[0])]);
    });
    expect(back).toEqual([
      ['d0', Array.from({ length: 20 }, (_, i) => 2 * i)],
      ['d1', Array.from({ length: 20 }, (_, i) => 2 * i + 1)],
    ]);
  });
});
