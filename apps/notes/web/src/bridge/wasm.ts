import { decodeEffects, joinRecords, splitRecords } from '../store/codec';
import { ConverterWorker, ModuleConverter, type ConvertModule } from './converter';
import { toCoreError } from './errors';
import { downloadFile, pickBackupFile } from './browserFiles';
import type { NotesBackend, OpenedFile } from './types';

type Fn = (...args: unknown[]) => unknown;
export type NotesCoreModule = Record<string, unknown>;

/** The browser's back end: the notes core compiled to WebAssembly, in the page. */
export class WasmNotesBackend implements NotesBackend {
  readonly kind = 'wasm' as const;
  readonly capabilities = { print: true, pdf: false, saveAs: true, share: false };
  readonly converter: ModuleConverter;

  constructor(
    private readonly core: NotesCoreModule,
    loadConverter?: () => Promise<ConvertModule>,
  ) {
    this.converter = new ModuleConverter(loadConverter);
  }

  private fn(name: string): Fn {
    const f = this.core[name];
    if (typeof f !== 'function') throw new Error(`the notes core has no ${name}`);
    return f as Fn;
  }

  /** Functions that answer JSON text never throw: their envelope carries any error. */
  private json(name: string, ...args: unknown[]): Promise<unknown> {
    return Promise.resolve().then(() => JSON.parse(String(this.fn(name)(...args))));
  }

  /** Functions that answer bytes, a flag or nothing throw the error envelope's text. */
  private async throwing<T>(name: string, ...args: unknown[]): Promise<T> {
    try {
      return (await this.fn(name)(...args)) as T;
    } catch (err) {
      return toCoreError(err);
    }
  }

  async ping(): Promise<string> {
    return String(this.fn('ping')());
  }
  dispatch(request: Record<string, unknown>) {
    return this.json('dispatch', JSON.stringify(request));
  }
  loadDoc(notebook: string, doc: string, snapshot: Uint8Array, log: Uint8Array) {
    return this.json('load_doc', notebook, doc, snapshot, log);
  }
  importUpdates(doc: string, update: Uint8Array) {
    return this.json('import_updates', doc, update);
  }
  async rebindDevice(from: string, to: string) {
    await this.throwing('rebind_device', from, to);
  }
  importRemote(notebook: string, doc: string, update: Uint8Array) {
    return this.throwing<boolean>('import_remote', notebook, doc, update);
  }
  exportUpdates(doc: string, versionVector: Uint8Array) {
    return this.throwing<Uint8Array>('export_updates', doc, versionVector);
  }
  async exportUpdateChunks(doc: string, versionVector: Uint8Array, maxBytes: number) {
    return splitRecords(await this.throwing<Uint8Array>('export_update_chunks', doc, versionVector, maxBytes));
  }
  versionVector(doc: string) {
    return this.throwing<Uint8Array>('version_vector', doc);
  }
  async takePersistEffects() {
    return decodeEffects(this.fn('take_persist_effects')() as Uint8Array);
  }
  exportBackup(notebook: string, blobs: Uint8Array[]) {
    return this.throwing<Uint8Array>('export_backup', notebook, joinRecords(blobs));
  }
  importBackup(archive: Uint8Array) {
    return this.json('import_backup', archive);
  }
  async pageGenesis() {
    return this.fn('page_genesis')() as Uint8Array;
  }
  async blobId(bytes: Uint8Array) {
    return String(this.fn('blob_id')(bytes));
  }
  putBlob(notebook: string, bytes: Uint8Array) {
    return this.throwing<string>('put_blob', notebook, bytes);
  }
  applyImport(request: unknown, frame: Uint8Array) {
    return this.json('apply_import', JSON.stringify(request), frame);
  }
  async print() {
    window.print();
  }
  openFile(): Promise<OpenedFile | null> {
    return pickBackupFile();
  }
  async saveFile(name: string, bytes: Uint8Array) {
    return downloadFile(name, bytes);
  }
  async setTitle(title: string) {
    document.title = title;
  }
}

/** The browser's converter: the conversion module in its worker. */
export function workerConverterLoader(): () => Promise<ConvertModule> {
  return () => ConverterWorker.start(() => new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' }) as unknown as never);
}
