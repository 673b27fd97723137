// The cases every browser store must pass, on the memory store and on
// IndexedDB (fake-indexeddb here; the real one in Chromium).
import 'fake-indexeddb/auto';
import { IDBFactory, IDBKeyRange as FakeKeyRange } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import { splitRecords, type PersistEffect } from '../../src/store/codec';
import { IndexedDbNotesStore } from '../../src/store/indexeddb';
import { MemoryNotesStore } from '../../src/store/memory';
import type { NotesStore } from '../../src/store/types';

const b = (...xs: number[]) => Uint8Array.from(xs);
const append = (doc: string, ...xs: number[]): PersistEffect => ({ kind: 'append', notebook: 'nb', doc, bytes: b(...xs) });
let dbCount = 0;

const makers: [string, () => NotesStore][] = [
  ['memory', () => new MemoryNotesStore()],
  ['indexeddb', () => new IndexedDbNotesStore(new IDBFactory(), `t${dbCount++}`, FakeKeyRange)],
];

describe.each(makers)('%s store', (_name, make) => {
  it('reads back appends in order; a replace drops the log; later appends follow it', async () => {
    const s = make();
    await s.apply([append('d', 1), append('d', 2)]);
    let [d] = await s.loadNotebook('nb');
    expect(d.snapshot).toEqual(b());
    expect(splitRecords(d.log)).toEqual([b(1), b(2)]);
    expect(d.records).toBe(2);
    await s.apply([{ kind: 'replace', notebook: 'nb', doc: 'd', bytes: b(9) }, append('d', 3)]);
    [d] = await s.loadNotebook('nb');
    expect(d.snapshot).toEqual(b(9));
    expect(splitRecords(d.log)).toEqual([b(3)]);
  });

  it('delete removes the document and keeps the blobs; notebooks stay apart', async () => {
    const s = make();
    await s.apply([
      append('d', 1),
      append('e', 2),
      { kind: 'blob', notebook: 'nb', doc: 'sha1', bytes: b(5) },
      { kind: 'append', notebook: 'nb2', doc: 'd', bytes: b(7) },
      { kind: 'delete', notebook: 'nb', doc: 'd' },
    ]);
    expect((await s.loadNotebook('nb')).map((d) => d.doc)).toEqual(['e']);
    expect(await s.blobs('nb')).toEqual([b(5)]);
    expect(await s.getBlob('nb', 'sha1')).toEqual(b(5));
    expect(await s.getBlob('nb', 'nope')).toBeUndefined();
    expect(await s.getBlob('nb2', 'sha1')).toBeUndefined();
    expect((await s.loadNotebook('nb2')).length).toBe(1);
    expect(await s.loadNotebook('n')).toEqual([]);
    await s.deleteNotebook('nb');
    expect(await s.loadNotebook('nb')).toEqual([]);
    expect(await s.blobs('nb')).toEqual([]);
    expect((await s.loadNotebook('nb2')).length).toBe(1);
  });

  it('meta values come back as copies; clearAll removes everything', async () => {
    const s = make();
    const value = { list: [1, 2], bytes: b(1, 2) };
    await s.setMeta('settings', value);
    value.list.push(3);
    expect(await s.getMeta('settings')).toEqual({ list: [1, 2], bytes: b(1, 2) });
    expect(await s.getMeta('none')).toBeUndefined();
    await s.apply([append('d', 1)]);
    await s.clearAll();
    expect(await s.getMeta('settings')).toBeUndefined();
    expect(await s.loadNotebook('nb')).toEqual([]);
  });

  it('an empty list changes nothing', async () => {
    const s = make();
    await s.apply([]);
    expect(await s.loadNotebook('nb')).toEqual([]);
  });
});

describe('IndexedDbNotesStore', () => {
  const make = () => new IndexedDbNotesStore(new IDBFactory(), 'velkora-notes', FakeKeyRange);

  it('numbers a first append by the clock × 1000, then counts on; a replace restarts at 1', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const factory = new IDBFactory();
    const s = new IndexedDbNotesStore(factory, 'velkora-notes', FakeKeyRange);
    await s.apply([append('d', 1), append('d', 2), { kind: 'replace', notebook: 'nb', doc: 'e', bytes: b(0) }, append('e', 3)]);
    vi.restoreAllMocks();
    const db = await s.open();
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const r = db.transaction('docs').objectStore('docs').getAllKeys();
      r.onsuccess = () => resolve(r.result);
    });
    expect(keys).toEqual([
      ['nb', 'd', 1_700_000_000_000_000],
      ['nb', 'd', 1_700_000_000_000_001],
      ['nb', 'e', 0],
      ['nb', 'e', 1],
    ]);
    // A fresh store learns the counters from loading.
    const again = new IndexedDbNotesStore(factory, 'velkora-notes', FakeKeyRange);
    await again.loadNotebook('nb');
    await again.apply([append('d', 4)]);
    const [d] = await again.loadNotebook('nb');
    expect(splitRecords(d.log)).toEqual([b(1), b(2), b(4)]);
  });

  it('writes a batch in one transaction, ended by commit()', async () => {
    const s = make();
    const db = await s.open();
    const real = db.transaction.bind(db);
    const commits: string[][] = [];
    vi.spyOn(db, 'transaction').mockImplementation(((names: string | string[], mode?: IDBTransactionMode) => {
      const tx = real(names, mode);
      const commit = tx.commit?.bind(tx);
      tx.commit = () => {
        commits.push([...tx.objectStoreNames]);
        commit?.();
      };
      return tx;
    }) as typeof db.transaction);
    await s.apply([append('d', 1), { kind: 'blob', notebook: 'nb', doc: 'x', bytes: b(1) }]);
    expect(db.transaction).toHaveBeenCalledTimes(1);
    expect(commits).toEqual([['blobs', 'docs']]);
  });

  it('a value the database cannot take fails the whole batch', async () => {
    const s = make();
    const bad = { kind: 'append', notebook: 'nb', doc: 'd', bytes: (() => {}) as unknown as Uint8Array } as PersistEffect;
    await expect(s.apply([append('d', 1), bad])).rejects.toThrow();
    expect(await s.loadNotebook('nb')).toEqual([]);
  });

  it('closes itself when another connection asks for a version change', async () => {
    const factory = new IDBFactory();
    const s = new IndexedDbNotesStore(factory, 'velkora-notes', FakeKeyRange);
    await s.setMeta('k', 1);
    await new Promise<void>((resolve, reject) => {
      const r = factory.open('velkora-notes', 2);
      r.onsuccess = () => {
        r.result.close();
        resolve();
      };
      r.onerror = () => reject(r.error);
    });
    await expect(s.getMeta('k')).rejects.toThrow();
  });
});
