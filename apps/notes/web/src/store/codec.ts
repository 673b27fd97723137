export type PersistKind = 'append' | 'replace' | 'delete' | 'blob';

export interface PersistEffect {
  kind: PersistKind;
  notebook: string;
  /** The document id; the blob id for "blob". */
  doc: string;
  /** Absent for "delete". */
  bytes?: Uint8Array;
}

const CODES: Record<PersistKind, number> = { append: 1, replace: 2, delete: 3, blob: 4 };
const KINDS: (PersistKind | undefined)[] = [undefined, 'append', 'replace', 'delete', 'blob'];
const MAX_U16 = 0xffff;
const MAX_U32 = 0xffffffff;

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

function truncated(): Error {
  return new Error('persist effects: truncated');
}

export function decodeEffects(bytes: Uint8Array): PersistEffect[] {
  if (bytes.length === 0) return [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  const need = (n: number) => {
    if (bytes.length - at < n) throw truncated();
  };
  need(4);
  const count = view.getUint32(at, true);
  at += 4;
  // The list grows as effects arrive: a count alone sizes nothing.
  const out: PersistEffect[] = [];
  for (let i = 0; i < count; i++) {
    need(1);
    const code = bytes[at++];
    const kind = KINDS[code];
    if (!kind) throw new Error(`persist effects: unknown kind ${code}`);
    need(2);
    const nbLen = view.getUint16(at, true);
    at += 2;
    need(nbLen);
    const notebook = fromUtf8.decode(bytes.subarray(at, at + nbLen));
    at += nbLen;
    need(2);
    const docLen = view.getUint16(at, true);
    at += 2;
    need(docLen);
    const doc = fromUtf8.decode(bytes.subarray(at, at + docLen));
    at += docLen;
    need(4);
    const len = view.getUint32(at, true);
    at += 4;
    need(len);
    const payload = bytes.slice(at, at + len);
    at += len;
    out.push(kind === 'delete' ? { kind, notebook, doc } : { kind, notebook, doc, bytes: payload });
  }
  return out;
}

export function encodeEffects(effects: readonly PersistEffect[]): Uint8Array {
  const parts = effects.map((e) => {
    const code = CODES[e.kind];
    if (!code) throw new Error(`persist effects: unknown kind ${String(e.kind)}`);
    const nb = utf8.encode(e.notebook);
    const doc = utf8.encode(e.doc);
    const payload = e.kind === 'delete' ? new Uint8Array(0) : (e.bytes ?? new Uint8Array(0));
    if (nb.length > MAX_U16) throw new Error(`persist effects: notebook id of ${nb.length} bytes is too long`);
    if (doc.length > MAX_U16) throw new Error(`persist effects: document id of ${doc.length} bytes is too long`);
    if (payload.length > MAX_U32) throw new Error(`persist effects: payload of ${payload.length} bytes is too large`);
    return { code, nb, doc, payload };
  });
  let size = 4;
  for (const p of parts) size += 1 + 2 + p.nb.length + 2 + p.doc.length + 4 + p.payload.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  view.setUint32(0, parts.length, true);
  let at = 4;
  for (const p of parts) {
    out[at++] = p.code;
    view.setUint16(at, p.nb.length, true);
    out.set(p.nb, at + 2);
    at += 2 + p.nb.length;
    view.setUint16(at, p.doc.length, true);
    out.set(p.doc, at + 2);
    at += 2 + p.doc.length;
    view.setUint32(at, p.payload.length, true);
    out.set(p.payload, at + 4);
    at += 4 + p.payload.length;
  }
  return out;
}

export function concatBytes(list: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const b of list) size += b.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const b of list) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

export function joinRecords(list: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const b of list) {
    if (b.length > MAX_U32) throw new Error(`record of ${b.length} bytes is too large`);
    size += 4 + b.length;
  }
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const b of list) {
    view.setUint32(at, b.length, true);
    out.set(b, at + 4);
    at += 4 + b.length;
  }
  return out;
}

/** The complete records; a record running past the end ends the list silently. */
export function splitRecords(bytes: Uint8Array): Uint8Array[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: Uint8Array[] = [];
  let at = 0;
  while (bytes.length - at >= 4) {
    const len = view.getUint32(at, true);
    if (bytes.length - at - 4 < len) break;
    out.push(bytes.slice(at + 4, at + 4 + len));
    at += 4 + len;
  }
  return out;
}
