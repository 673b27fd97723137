// What the sync tests share: the notes-core module the page loads (one
// instance is one device), and the relay's side of the frame encoding,
// written here byte by byte, never by the core.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { SyncCrypto } from '../../src/sync';

export const ROOT = resolve(import.meta.dirname, '../../../../..');
// Where the wasm preset writes the module (NOTES_CORE_BUILD as in its own node tests).
const BUILD = process.env.NOTES_CORE_BUILD ?? resolve(ROOT, process.env.VELKORA_WASM_BUILD ?? 'build/wasm', 'notes-core-wasm');
/** False while the module is not built: the suites that need it are skipped. */
export const coreBuilt = existsSync(join(BUILD, 'notes_core.mjs'));

type Factory = (o: { wasmBinary: Uint8Array }) => Promise<Record<string, unknown>>;
let loaded: Promise<[Factory, Uint8Array]> | null = null;

export async function newDevice(): Promise<SyncCrypto> {
  loaded ??= (async () => {
    const factory = (await import(pathToFileURL(join(BUILD, 'notes_core.mjs')).href)).default as Factory;
    return [factory, readFileSync(join(BUILD, 'notes_core.wasm'))];
  })();
  const [factory, wasmBinary] = await loaded;
  return new SyncCrypto(await factory({ wasmBinary }));
}

export const hex = (b: Uint8Array) => Buffer.from(b).toString('hex');
export const unhex = (s: string) => Uint8Array.from(Buffer.from(s, 'hex'));
export const text = (s: string) => new TextEncoder().encode(s);
// The relay's side of the compact frame encoding.
export class Frame {
  private out: number[] = [];
  constructor(tag: number) {
    this.varint(tag);
  }
  varint(n: number): this {
    let v = BigInt(n);
    while (v >= 0x80n) {
      this.out.push(Number(v & 0x7fn) | 0x80);
      v >>= 7n;
    }
    this.out.push(Number(v));
    return this;
  }
  raw(b: Uint8Array | string): this {
    this.out.push(...(typeof b === 'string' ? unhex(b) : b));
    return this;
  }
  bytes(b: Uint8Array): this {
    return this.varint(b.length).raw(b);
  }
  seq(items: Uint8Array[]): this {
    this.varint(items.length);
    for (const b of items) this.bytes(b);
    return this;
  }
  done(): Uint8Array {
    return Uint8Array.from(this.out);
  }
}
export const RELAY_CODES = ['Malformed', 'BadSignature', 'NotMember', 'Forbidden', 'WrongEpoch', 'StaleEpoch', 'MemberList',
  'NotFound', 'NotSubscribed', 'TooLarge', 'QuotaExceeded', 'RateLimited', 'Outdated', 'InviteUsed', 'TooManyRequests', 'Internal'];

export const relay = {
  challenge: () => new Frame(0).raw(new Uint8Array(32).fill(7)).varint(513).done(),
  subscribed: (nb: string, lists: Uint8Array[], wraps: Uint8Array[], joins: Uint8Array[] = [], docs: [string, number][] = []) => {
    const f = new Frame(1).raw(nb).seq(lists).seq(wraps).seq(joins).varint(docs.length);
    for (const [d, last] of docs) f.raw(d).varint(last);
    return f.done();
  },
  pending: (nb: string) => new Frame(2).raw(nb).done(),
  admitted: (nb: string) => new Frame(3).raw(nb).done(),
  revoked: (nb: string) => new Frame(4).raw(nb).done(),
  deleted: (nb: string) => new Frame(5).raw(nb).done(),
  deliver: (seq: number, env: Uint8Array) => new Frame(6).varint(seq).bytes(env).done(),
  caughtUp: (nb: string, doc: string, last: number) => new Frame(7).raw(nb).raw(doc).varint(last).done(),
  presence: (env: Uint8Array) => new Frame(8).bytes(env).done(),
  members: (env: Uint8Array) => new Frame(9).bytes(env).done(),
  keys: (env: Uint8Array) => new Frame(10).bytes(env).done(),
  join: (env: Uint8Array) => new Frame(11).bytes(env).done(),
  blob: (env: Uint8Array) => new Frame(12).bytes(env).done(),
  blobMissing: (nb: string, doc: string) => new Frame(13).raw(nb).raw(doc).done(),
  accepted: (tag: number, seq: number) => new Frame(14).varint(tag).varint(seq).done(),
  rejected: (tag: number, code: number | string) =>
    new Frame(15).varint(tag).varint(typeof code === 'number' ? code : RELAY_CODES.indexOf(code)).done(),
  error: (code: string) => new Frame(16).varint(RELAY_CODES.indexOf(code)).varint(0).done(),
};

// Reading what the client sent.
class Reader {
  at = 0;
  constructor(readonly b: Uint8Array) {}
  varint(): number {
    let v = 0n;
    let shift = 0n;
    for (;;) {
      const byte = this.b[this.at++];
      v |= BigInt(byte & 0x7f) << shift;
      if ((byte & 0x80) === 0) return Number(v);
      shift += 7n;
    }
  }
  raw(n: number): Uint8Array {
    const out = this.b.slice(this.at, this.at + n);
    this.at += n;
    return out;
  }
  bytes(): Uint8Array {
    return this.raw(this.varint());
  }
}

export type ClientFrame =
  | { type: 'subscribe'; docs: [string, number][] }
  | { type: 'publish'; tag: number; env: Uint8Array }
  | { type: 'fetchBlob'; blob: string }
  | { type: 'stopSharing' };

export function readClient(frame: Uint8Array): ClientFrame {
  const r = new Reader(frame);
  const tag = r.varint();
  if (tag === 2) return { type: 'publish', tag: r.varint(), env: r.bytes() };
  if (tag === 3) {
    r.raw(16);
    return { type: 'fetchBlob', blob: hex(r.raw(16)) };
  }
  if (tag === 4) return { type: 'stopSharing' };
  r.raw(48);
  r.bytes();
  const docs: [string, number][] = [];
  for (let n = r.varint(); n > 0; n--) docs.push([hex(r.raw(16)), r.varint()]);
  return { type: 'subscribe', docs };
}
