import type { PersistEffect } from '../store/codec';
import type { Converter } from './converter';

export interface Capabilities {
  print: boolean;
  pdf: boolean;
  saveAs: boolean;
  share: boolean;
}

export interface OpenedFile {
  name: string;
  bytes: Uint8Array;
}

/** The page's one way to the notes core, converters, files, print and window title. */
export interface NotesBackend {
  readonly kind: 'shell' | 'wasm';
  readonly capabilities: Capabilities;
  readonly converter: Converter;
  ping(): Promise<string>;
  dispatch(request: Record<string, unknown>): Promise<unknown>;
  loadDoc(notebook: string, doc: string, snapshot: Uint8Array, log: Uint8Array): Promise<unknown>;
  importUpdates(doc: string, update: Uint8Array): Promise<unknown>;
  rebindDevice(from: string, to: string): Promise<void>;
  importRemote(notebook: string, doc: string, update: Uint8Array): Promise<boolean>;
  exportUpdates(doc: string, versionVector: Uint8Array): Promise<Uint8Array>;
  exportUpdateChunks(doc: string, versionVector: Uint8Array, maxBytes: number): Promise<Uint8Array[]>;
  versionVector(doc: string): Promise<Uint8Array>;
  takePersistEffects(): Promise<PersistEffect[]>;
  exportBackup(notebook: string, blobs: Uint8Array[]): Promise<Uint8Array>;
  importBackup(archive: Uint8Array): Promise<unknown>;
  pageGenesis(): Promise<Uint8Array>;
  blobId(bytes: Uint8Array): Promise<string>;
  putBlob(notebook: string, bytes: Uint8Array): Promise<string>;
  applyImport(request: unknown, frame: Uint8Array): Promise<unknown>;
  print(arg?: unknown): Promise<void>;
  openFile(): Promise<OpenedFile | null>;
  saveFile(name: string, bytes: Uint8Array): Promise<boolean>;
  setTitle(title: string): Promise<void>;
}
