import { concatBytes } from '../store/codec';

export type Invoke = (command: string, args?: unknown) => Promise<unknown>;
export type Listen = (event: string, handler: () => void) => Promise<() => void>;

interface ShellGlobal {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: () => void): Promise<() => void> | (() => void);
}

function shell(): ShellGlobal {
  const s = (globalThis as { __VELKORA_SHELL__?: ShellGlobal }).__VELKORA_SHELL__;
  if (!s) throw new Error('not inside the desktop shell');
  return s;
}

export const shellInvoke: Invoke = (command, args) => {
  try {
    return Promise.resolve(shell().invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
};

export const shellListen: Listen = async (event, handler) => await shell().listen(event, () => handler());

export const OPEN_DOCUMENT_EVENT = 'velkora://open-document';

const utf8 = new TextEncoder();

export function frameArgs(json: unknown, payload: Uint8Array = new Uint8Array(0)): Uint8Array {
  const text = utf8.encode(JSON.stringify(json));
  const head = new Uint8Array(4);
  new DataView(head.buffer).setUint32(0, text.length, true);
  return concatBytes([head, text, payload]);
}

export function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value) && value.every((v) => typeof v === 'number')) return Uint8Array.from(value);
  throw new Error('expected bytes from the shell');
}

export function readRecord(bytes: Uint8Array, offset: number): { record: Uint8Array; next: number } {
  if (offset < 0 || bytes.length - offset < 4) throw new Error('short reply from the shell');
  const len = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(offset, true);
  if (bytes.length - offset - 4 < len) throw new Error('short reply from the shell');
  return { record: bytes.subarray(offset + 4, offset + 4 + len), next: offset + 4 + len };
}

export function joinSnapshotLog(snapshot: Uint8Array, log: Uint8Array): Uint8Array {
  const head = new Uint8Array(4);
  new DataView(head.buffer).setUint32(0, snapshot.length, true);
  return concatBytes([head, snapshot, log]);
}

export function dialogArgs(title: string, filterName?: string): { dialog: { title: string; filterName?: string } } {
  return filterName === undefined ? { dialog: { title } } : { dialog: { title, filterName } };
}
