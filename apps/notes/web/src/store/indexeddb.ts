import { joinRecords, type PersistEffect } from './codec';
import type { NotesStore, StoredDoc } from './types';

const DOCS = 'docs';
const BLOBS = 'blobs';
const META = 'meta';
const SEP = '\u0000';

function requestDone<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new Error('IndexedDB transaction failed'));
    tx.onerror = fail;
    tx.onabort = fail;
  });
}

function commit(tx: IDBTransaction): void {
  // Ends the transaction now instead of when the page's turn ends: a write
  // made while the page is being hidden survives a reload far more often.
  (tx as IDBTransaction & { commit?: () => void }).commit?.();
}

function asBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  return new Uint8Array(0);
}

export class IndexedDbNotesStore implements NotesStore {
  static get available(): boolean {
    try {
      return typeof indexedDB !== 'undefined' && indexedDB !== null;
    } catch {
      return false;
    }
  }

  private db: IDBDatabase | undefined;
  private opening: Promise<IDBDatabase> | undefined;
  private readonly seqs = new Map<string, number>();

  constructor(
    private readonly factory: IDBFactory = indexedDB,
    private readonly name = 'velkora-notes',
    private readonly range: typeof IDBKeyRange = IDBKeyRange,
  ) {}

  open(): Promise<IDBDatabase> {
    if (this.db) return Promise.resolve(this.db);
    if (!this.opening) {
      this.opening = new Promise<IDBDatabase>((resolve, reject) => {
        const req = this.factory.open(this.name, 1);
        req.onupgradeneeded = () => {
          const db = req.result;
          for (const s of [DOCS, BLOBS, META]) if (!db.objectStoreNames.contains(s)) db.createObjectStore(s);
        };
        req.onsuccess = () => {
          const db = req.result;
          db.onversionchange = () => {
            db.close();
            if (this.db === db) this.db = undefined;
          };
          this.db = db;
          this.opening = undefined;
          resolve(db);
        };
        req.onerror = () => {
          this.opening = undefined;
          reject(req.error ?? new Error('IndexedDB request failed'));
        };
        req.onblocked = () => {};
      });
    }
    return this.opening;
  }

  /** Runs fn over the open connection, in this turn when it is already open. */
  private withDb<T>(fn: (db: IDBDatabase) => Promise<T>): Promise<T> {
    if (this.db) {
      try {
        return fn(this.db);
      } catch (err) {
        return Promise.reject(err);
      }
    }
    return this.open().then(fn);
  }

  private docRange(notebook: string, doc: string): IDBKeyRange {
    return this.range.bound([notebook, doc, 0], [notebook, doc, []]);
  }

  private notebookRange(notebook: string): IDBKeyRange {
    return this.range.bound([notebook], [notebook, []]);
  }

  private nextSeq(notebook: string, doc: string): number {
    const key = notebook + SEP + doc;
    const seq = this.seqs.get(key) ?? Date.now() * 1000;
    this.seqs.set(key, seq + 1);
    return seq;
  }

  apply(effects: PersistEffect[]): Promise<void> {
    if (effects.length === 0) return Promise.resolve();
    return this.withDb((db) => {
      const tx = db.transaction([DOCS, BLOBS], 'readwrite');
      const done = transactionDone(tx);
      const docs = tx.objectStore(DOCS);
      const blobs = tx.objectStore(BLOBS);
      try {
        this.issue(effects, docs, blobs);
      } catch (err) {
        tx.abort();
        done.catch(() => {});
        throw err;
      }
      commit(tx);
      return done;
    });
  }

  private issue(effects: PersistEffect[], docs: IDBObjectStore, blobs: IDBObjectStore): void {
    for (const e of effects) {
      const bytes = e.bytes ?? new Uint8Array(0);
      switch (e.kind) {
        case 'append':
          docs.put(bytes, [e.notebook, e.doc, this.nextSeq(e.notebook, e.doc)]);
          break;
        case 'replace':
          docs.delete(this.docRange(e.notebook, e.doc));
          docs.put(bytes, [e.notebook, e.doc, 0]);
          this.seqs.set(e.notebook + SEP + e.doc, 1);
          break;
        case 'delete':
          docs.delete(this.docRange(e.notebook, e.doc));
          this.seqs.delete(e.notebook + SEP + e.doc);
          break;
        case 'blob':
          blobs.put(bytes, [e.notebook, e.doc]);
          break;
      }
    }
  }

  loadNotebook(notebook: string): Promise<StoredDoc[]> {
    return this.withDb(async (db) => {
      const tx = db.transaction(DOCS, 'readonly');
      const store = tx.objectStore(DOCS);
      const range = this.notebookRange(notebook);
      const [keys, values] = await Promise.all([requestDone(store.getAllKeys(range)), requestDone(store.getAll(range))]);
      const out: StoredDoc[] = [];
      let current: { doc: string; snapshot: Uint8Array; records: Uint8Array[] } | undefined;
      const finish = () => {
        if (current) out.push({ doc: current.doc, snapshot: current.snapshot, log: joinRecords(current.records), records: current.records.length });
      };
      for (let i = 0; i < keys.length && i < values.length; i++) {
        const [, doc, seq] = keys[i] as [string, string, number];
        const counter = notebook + SEP + doc;
        this.seqs.set(counter, Math.max(this.seqs.get(counter) ?? 1, seq + 1));
        if (!current || current.doc !== doc) {
          finish();
          current = { doc, snapshot: new Uint8Array(0), records: [] };
        }
        const bytes = asBytes(values[i]);
        if (seq === 0) current.snapshot = bytes;
        else current.records.push(bytes);
      }
      finish();
      return out;
    });
  }

  blobs(notebook: string): Promise<Uint8Array[]> {
    return this.withDb(async (db) => {
      const store = db.transaction(BLOBS, 'readonly').objectStore(BLOBS);
      const values = await requestDone(store.getAll(this.notebookRange(notebook)));
      return values.map(asBytes);
    });
  }

  getBlob(notebook: string, blobId: string): Promise<Uint8Array | undefined> {
    return this.withDb(async (db) => {
      const store = db.transaction(BLOBS, 'readonly').objectStore(BLOBS);
      const v = await requestDone(store.get([notebook, blobId]));
      return v === undefined ? undefined : asBytes(v);
    });
  }

  deleteNotebook(notebook: string): Promise<void> {
    return this.withDb((db) => {
      const tx = db.transaction([DOCS, BLOBS], 'readwrite');
      const done = transactionDone(tx);
      tx.objectStore(DOCS).delete(this.notebookRange(notebook));
      tx.objectStore(BLOBS).delete(this.notebookRange(notebook));
      for (const k of [...this.seqs.keys()]) if (k.startsWith(notebook + SEP)) this.seqs.delete(k);
      commit(tx);
      return done;
    });
  }

  getMeta(key: string): Promise<unknown> {
    return this.withDb((db) => requestDone(db.transaction(META, 'readonly').objectStore(META).get(key)));
  }

  setMeta(key: string, value: unknown): Promise<void> {
    return this.withDb((db) => {
      const tx = db.transaction(META, 'readwrite');
      const done = transactionDone(tx);
      tx.objectStore(META).put(value, key);
      commit(tx);
      return done;
    });
  }

  clearAll(): Promise<void> {
    return this.withDb((db) => {
      const tx = db.transaction([DOCS, BLOBS, META], 'readwrite');
      const done = transactionDone(tx);
      for (const s of [DOCS, BLOBS, META]) tx.objectStore(s).clear();
      this.seqs.clear();
      commit(tx);
      return done;
    });
  }
}
