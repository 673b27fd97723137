import { translate } from '../i18n';
import { decodeEffects, joinRecords, splitRecords } from '../store/codec';
import { pdfFlag } from '../shell/flags';
import type { Converter } from './converter';
import { toCoreError } from './errors';
import {
  OPEN_DOCUMENT_EVENT,
  dialogArgs,
  frameArgs,
  joinSnapshotLog,
  readRecord,
  shellInvoke,
  shellListen,
  toBytes,
  type Invoke,
  type Listen,
} from './shellApi';
import type { NotesBackend, OpenedFile } from './types';

const fromUtf8 = new TextDecoder();

/** Invokes a command; a failure crosses as a CoreError. */
async function call(invoke: Invoke, command: string, args?: unknown): Promise<unknown> {
  try {
    return await invoke(command, args);
  } catch (err) {
    return toCoreError(err);
  }
}

async function envelope(invoke: Invoke, command: string, args?: unknown): Promise<unknown> {
  return JSON.parse(String(await call(invoke, command, args)));
}

async function bytes(invoke: Invoke, command: string, args?: unknown): Promise<Uint8Array> {
  return toBytes(await call(invoke, command, args));
}

/** The desktop converts natively, through its commands. */
export class ShellConverter implements Converter {
  readonly cancellable = false;
  readonly loaded = true;
  onLoading?: (flag: boolean) => void;
  constructor(private readonly invoke: Invoke = shellInvoke) {}
  cancel(): void {}
  importFile(request: unknown, file: Uint8Array) {
    return bytes(this.invoke, 'convert_import', frameArgs({ request: JSON.stringify(request) }, file));
  }
  exportFile(format: string, source: unknown, blobs: Uint8Array) {
    return bytes(this.invoke, 'convert_export', frameArgs({ request: JSON.stringify({ format, source }) }, blobs));
  }
  pasteHtml(html: string, context?: unknown) {
    return bytes(this.invoke, 'convert_paste_html', { request: JSON.stringify(context === undefined ? { html } : { html, context }) });
  }
}

export interface LaunchBatch {
  files: OpenedFile[];
  unsupported: string[];
  failed: string[];
}

/** The desktop's back end: every operation one command of the shell. */
export class ShellNotesBackend implements NotesBackend {
  readonly kind = 'shell' as const;
  readonly capabilities = { print: true, pdf: pdfFlag(), saveAs: true, share: false };
  readonly converter: ShellConverter;

  constructor(
    private readonly invoke: Invoke = shellInvoke,
    private readonly listen: Listen = shellListen,
  ) {
    this.converter = new ShellConverter(invoke);
  }

  reset() {
    return call(this.invoke, 'notes_reset').then(() => undefined);
  }
  async ping() {
    return String(await call(this.invoke, 'ping'));
  }
  dispatch(request: Record<string, unknown>) {
    return envelope(this.invoke, 'dispatch', { request: JSON.stringify(request) });
  }
  loadDoc(notebook: string, doc: string, snapshot: Uint8Array, log: Uint8Array) {
    return envelope(this.invoke, 'load_doc', frameArgs({ notebook, doc }, joinSnapshotLog(snapshot, log)));
  }
  importUpdates(doc: string, update: Uint8Array) {
    return envelope(this.invoke, 'import_updates', frameArgs({ doc }, update));
  }
  async rebindDevice(from: string, to: string) {
    await call(this.invoke, 'rebind_device', { from, to });
  }
  async importRemote(notebook: string, doc: string, update: Uint8Array) {
    return (await call(this.invoke, 'import_remote', frameArgs({ notebook, doc }, update))) === true;
  }
  exportUpdates(doc: string, versionVector: Uint8Array) {
    return bytes(this.invoke, 'export_updates', frameArgs({ doc }, versionVector));
  }
  async exportUpdateChunks(doc: string, versionVector: Uint8Array, maxBytes: number) {
    return splitRecords(await bytes(this.invoke, 'export_update_chunks', frameArgs({ doc, maxBytes }, versionVector)));
  }
  versionVector(doc: string) {
    return bytes(this.invoke, 'version_vector', { doc });
  }
  async takePersistEffects() {
    return decodeEffects(await bytes(this.invoke, 'take_persist_effects', {}));
  }
  exportBackup(notebook: string, blobs: Uint8Array[]) {
    return bytes(this.invoke, 'export_backup', frameArgs({ notebook }, joinRecords(blobs)));
  }
  importBackup(archive: Uint8Array) {
    return envelope(this.invoke, 'import_backup', frameArgs({}, archive));
  }
  pageGenesis() {
    return bytes(this.invoke, 'page_genesis', {});
  }
  async blobId(b: Uint8Array) {
    return String(await call(this.invoke, 'blob_id', frameArgs({}, b)));
  }
  async putBlob(notebook: string, b: Uint8Array) {
    return String(await call(this.invoke, 'put_blob', frameArgs({ notebook }, b)));
  }
  applyImport(request: unknown, frame: Uint8Array) {
    return envelope(this.invoke, 'apply_import', frameArgs({ request: JSON.stringify(request) }, frame));
  }
  async print() {
    try {
      await this.invoke('print_webview');
    } catch {
      window.print();
    }
  }
  /** The written file's name, or null when the dialog was cancelled. */
  async exportPdf(suggestedName: string, paper: unknown): Promise<string | null> {
    const answer = await call(this.invoke, 'export_pdf', { suggestedName, paper, dialog: { title: translate('dialog.exportPdf.title') } });
    return typeof answer === 'string' && answer !== '' ? answer : null;
  }
  async openFile(): Promise<OpenedFile | null> {
    const reply = await bytes(
      this.invoke,
      'open_file',
      frameArgs({
        dialog: { title: translate('notes.backup.openDots') },
        filters: [{ name: translate('notes.desktop.backupFilter'), extensions: ['vnotes'] }],
      }),
    );
    if (reply.length === 0) return null;
    const head = readRecord(reply, 0);
    const { name } = JSON.parse(fromUtf8.decode(head.record)) as { name: string };
    return { name, bytes: reply.slice(head.next) };
  }
  async saveFile(name: string, b: Uint8Array) {
    const dot = name.lastIndexOf('.');
    const filterName = dot >= 0 ? name.slice(dot + 1).toUpperCase() : undefined;
    const args = { suggestedName: name, ...dialogArgs(translate('dialog.saveAs.title'), filterName) };
    return (await call(this.invoke, 'save_file', frameArgs(args, b))) !== null;
  }
  async setTitle(title: string) {
    document.title = title;
    try {
      await this.invoke('plugin:window|set_title', { title });
    } catch {
      // the document title is set
    }
  }

  readonly launchFiles = {
    take: async (): Promise<LaunchBatch> => {
      const records = splitRecords(await bytes(this.invoke, 'take_launch_files'));
      const head = JSON.parse(fromUtf8.decode(records[0] ?? new Uint8Array())) as { files?: string[]; unsupported?: string[]; failed?: string[] };
      return {
        files: (head.files ?? []).map((name, i) => ({ name, bytes: records[i + 1] ?? new Uint8Array(0) })),
        unsupported: head.unsupported ?? [],
        failed: head.failed ?? [],
      };
    },
    subscribe: (handler: () => void): (() => void) => {
      let off: (() => void) | undefined;
      let gone = false;
      this.listen(OPEN_DOCUMENT_EVENT, handler).then(
        (u) => {
          if (gone) u();
          else off = u;
        },
        () => {},
      );
      return () => {
        gone = true;
        off?.();
      };
    },
  };
}
