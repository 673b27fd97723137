import type { PersistEffect } from './codec';

export interface StoredDoc {
  doc: string;
  /** Empty when the document has no snapshot. */
  snapshot: Uint8Array;
  /** The log records, joined as a record sequence. */
  log: Uint8Array;
  records: number;
}

export interface LoadWarning {
  code: string;
  doc: string;
  message: string;
}

export interface NotesStore {
  apply(effects: PersistEffect[]): Promise<void>;
  loadNotebook(notebook: string): Promise<StoredDoc[]>;
  takeWarnings?(): LoadWarning[];
  blobs(notebook: string): Promise<Uint8Array[]>;
  getBlob(notebook: string, blobId: string): Promise<Uint8Array | undefined>;
  deleteNotebook(notebook: string): Promise<void>;
  getMeta(key: string): Promise<unknown>;
  setMeta(key: string, value: unknown): Promise<void>;
  clearAll(options?: { deleteFolders?: boolean }): Promise<void>;
}
