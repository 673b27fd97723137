import { joinRecords, type PersistEffect } from './codec';
import type { NotesStore, StoredDoc } from './types';

const SEP = '\u0000';

/** The store of a page without IndexedDB: plain maps that live as long as the page. */
export class MemoryNotesStore implements NotesStore {
  private readonly docs = new Map<string, { snapshot: Uint8Array; records: Uint8Array[] }>();
  private readonly blobMap = new Map<string, Uint8Array>();
  private readonly meta = new Map<string, unknown>();

  async apply(effects: PersistEffect[]): Promise<void> {
    for (const e of effects) {
      const key = e.notebook + SEP + e.doc;
      const bytes = e.bytes ?? new Uint8Array(0);
      switch (e.kind) {
        case 'append': {
          let entry = this.docs.get(key);
          if (!entry) this.docs.set(key, (entry = { snapshot: new Uint8Array(0), records: [] }));
          entry.records.push(bytes.slice());
          break;
        }
        case 'replace':
          this.docs.set(key, { snapshot: bytes.slice(), records: [] });
          break;
        case 'delete':
          this.docs.delete(key);
          break;
        case 'blob':
          this.blobMap.set(key, bytes.slice());
          break;
      }
    }
  }

  async loadNotebook(notebook: string): Promise<StoredDoc[]> {
    const prefix = notebook + SEP;
    return [...this.docs.entries()]
      .filter(([k]) => k.startsWith(prefix))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([k, v]) => ({
        doc: k.slice(prefix.length),
        snapshot: v.snapshot.slice(),
        log: joinRecords(v.records),
        records: v.records.length,
      }));
  }

  async blobs(notebook: string): Promise<Uint8Array[]> {
    const prefix = notebook + SEP;
    return [...this.blobMap.entries()]
      .filter(([k]) => k.startsWith(prefix))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
      .map(([, v]) => v.slice());
  }

  async getBlob(notebook: string, blobId: string): Promise<Uint8Array | undefined> {
    return this.blobMap.get(notebook + SEP + blobId)?.slice();
  }

  async deleteNotebook(notebook: string): Promise<void> {
    const prefix = notebook + SEP;
    for (const map of [this.docs, this.blobMap] as Map<string, unknown>[]) {
      for (const k of [...map.keys()]) if (k.startsWith(prefix)) map.delete(k);
    }
  }

  async getMeta(key: string): Promise<unknown> {
    return this.meta.has(key) ? structuredClone(this.meta.get(key)) : undefined;
  }

  async setMeta(key: string, value: unknown): Promise<void> {
    this.meta.set(key, structuredClone(value));
  }

  async clearAll(): Promise<void> {
    this.docs.clear();
    this.blobMap.clear();
    this.meta.clear();
  }
}
