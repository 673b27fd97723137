import { CoreError } from './errors';

const fromUtf8 = new TextDecoder();

export interface Frame {
  json: string;
  blobs: Uint8Array[];
}

function badFrame(): CoreError {
  return new CoreError('bad_request', 'truncated frame');
}

function frameHead(bytes: Uint8Array): { json: string; end: number } {
  if (bytes.length < 4) throw badFrame();
  const n = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  if (bytes.length - 4 < n) throw badFrame();
  return { json: fromUtf8.decode(bytes.subarray(4, 4 + n)), end: 4 + n };
}

/** A converter frame: JSON length, JSON, then records that fill the rest exactly. */
export function decodeFrame(bytes: Uint8Array): Frame {
  const { json, end } = frameHead(bytes);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const blobs: Uint8Array[] = [];
  let at = end;
  while (at < bytes.length) {
    if (bytes.length - at < 4) throw badFrame();
    const len = view.getUint32(at, true);
    if (bytes.length - at - 4 < len) throw badFrame();
    blobs.push(bytes.slice(at + 4, at + 4 + len));
    at += 4 + len;
  }
  return { json, blobs };
}

export function frameJson(bytes: Uint8Array): string {
  return frameHead(bytes).json;
}

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const a = bytes[i];
    const b = i + 1 < bytes.length ? bytes[i + 1] : 0;
    const c = i + 2 < bytes.length ? bytes[i + 2] : 0;
    const n = (a << 16) | (b << 8) | c;
    out += ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63];
    out += i + 1 < bytes.length ? ALPHABET[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.length ? ALPHABET[n & 63] : '=';
  }
  return out;
}

export function base64ToBytes(text: string): Uint8Array {
  const clean = text.replace(/=+$/, '');
  const out = new Uint8Array(Math.floor((clean.length * 3) / 4));
  let bits = 0;
  let acc = 0;
  let at = 0;
  for (const ch of clean) {
    const v = ALPHABET.indexOf(ch);
    if (v < 0) throw new Error('invalid Base64 text');
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (acc >> bits) & 0xff;
    }
  }
  return out.subarray(0, at);
}
