import { bytesToBase64, base64ToBytes } from '../bridge/bytes';
import { CoreError, toCoreError } from '../bridge/errors';
import { frameArgs, readRecord, shellInvoke, toBytes, type Invoke } from '../bridge/shellApi';
import { encodeEffects, splitRecords, type PersistEffect } from './codec';
import type { LoadWarning, NotesStore, StoredDoc } from './types';

const DEVICE_KEYS = 'sync:deviceKeys';

/** JSON in which every byte array is {"$bytes": Base64}. */
export function metaToJson(value: unknown): string {
  return JSON.stringify(value, function (this: unknown, key: string, v: unknown) {
    const raw = (this as Record<string, unknown>)[key];
    return raw instanceof Uint8Array ? { $bytes: bytesToBase64(raw) } : v;
  });
}

export function metaFromJson(text: string): unknown {
  return JSON.parse(text, (_key, v: unknown) => {
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) {
      const keys = Object.keys(v);
      const b = (v as { $bytes?: unknown }).$bytes;
      if (keys.length === 1 && keys[0] === '$bytes' && typeof b === 'string') return base64ToBytes(b);
    }
    return v;
  });
}

/** Notebook folders and settings files of the desktop, through its commands. */
export class ShellNotesStore implements NotesStore {
  private warnings: LoadWarning[] = [];

  constructor(private readonly invoke: Invoke = shellInvoke) {}

  private async call(command: string, args?: unknown): Promise<unknown> {
    try {
      return await this.invoke(command, args);
    } catch (err) {
      if (err instanceof CoreError) throw err;
      toCoreError(err);
    }
  }

  async apply(effects: PersistEffect[]): Promise<void> {
    if (effects.length === 0) return;
    await this.call('store_apply', frameArgs({}, encodeEffects(effects)));
  }

  async loadNotebook(notebook: string): Promise<StoredDoc[]> {
    const reply = toBytes(await this.call('store_load', { notebook }));
    const head = readRecord(reply, 0);
    const index = JSON.parse(new TextDecoder().decode(head.record)) as { docs?: string[]; warnings?: LoadWarning[] };
    this.warnings.push(...(index.warnings ?? []));
    const out: StoredDoc[] = [];
    let at = head.next;
    for (const doc of index.docs ?? []) {
      const snap = readRecord(reply, at);
      const log = readRecord(reply, snap.next);
      at = log.next;
      const logBytes = log.record.slice();
      out.push({ doc, snapshot: snap.record.slice(), log: logBytes, records: splitRecords(logBytes).length });
    }
    return out;
  }

  takeWarnings(): LoadWarning[] {
    const w = this.warnings;
    this.warnings = [];
    return w;
  }

  async blobs(notebook: string): Promise<Uint8Array[]> {
    return splitRecords(toBytes(await this.call('store_blobs', { notebook })));
  }

  async getBlob(notebook: string, blobId: string): Promise<Uint8Array | undefined> {
    const bytes = toBytes(await this.call('store_get_blob', { notebook, sha: blobId }));
    return bytes.length === 0 ? undefined : bytes.slice();
  }

  async deleteNotebook(notebook: string): Promise<void> {
    await this.call('store_forget', { notebook });
  }

  async getMeta(key: string): Promise<unknown> {
    if (key === DEVICE_KEYS) {
      const bytes = toBytes(await this.call('device_keys_get'));
      return bytes.length === 0 ? undefined : bytes.slice();
    }
    const text = await this.call('meta_get', { key });
    return text === null || text === undefined ? undefined : metaFromJson(String(text));
  }

  async setMeta(key: string, value: unknown): Promise<void> {
    if (key === DEVICE_KEYS) {
      await this.call('device_keys_set', frameArgs({}, value instanceof Uint8Array ? value : new Uint8Array(0)));
      return;
    }
    await this.call('meta_set', { key, json: value === null || value === undefined ? null : metaToJson(value) });
  }

  async clearAll(options?: { deleteFolders?: boolean }): Promise<void> {
    await this.call('store_clear', { deleteFolders: options?.deleteFolders === true });
  }
}
