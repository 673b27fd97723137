// The relay's own reading and writing of frames, envelopes and member lists,
// byte by byte from the wire format; it shares no code with the core.
import { createHash, createPrivateKey, createPublicKey, sign, verify } from 'node:crypto';

export const LABEL = {
  auth: 'velkora-notes:auth:v1',
  stop: 'velkora-notes:stop-sharing:v1',
  envelope: 'velkora-notes:envelope:v1',
  deviceId: 'velkora-notes:device-id:v1',
};

export const KIND = { update: 1, snapshot: 2, blob: 3, presence: 4, memberList: 5, keyWrap: 6, joinRequest: 7 };
export const ROLE = { owner: 0, coOwner: 1, edit: 2, read: 3 };
export const CODE = {
  Malformed: 0, BadSignature: 1, NotMember: 2, Forbidden: 3, WrongEpoch: 4, StaleEpoch: 5, MemberList: 6, NotFound: 7,
  NotSubscribed: 8, TooLarge: 9, QuotaExceeded: 10, RateLimited: 11, Outdated: 12, InviteUsed: 13, TooManyRequests: 14, Internal: 15,
};
/** Relay message tags. */
export const MSG = {
  challenge: 0, subscribed: 1, pending: 2, admitted: 3, revoked: 4, deleted: 5, deliver: 6, caughtUp: 7, presence: 8,
  members: 9, keys: 10, join: 11, blob: 12, blobMissing: 13, accepted: 14, rejected: 15, error: 16,
};

export const hex = (b) => Buffer.from(b).toString('hex');
export const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const utf8 = (s) => Buffer.from(s, 'utf8');

export class WireError extends Error {}

export class Reader {
  constructor(bytes) {
    this.b = bytes;
    this.at = 0;
  }
  varint(maxBytes = 10) {
    let v = 0n;
    for (let i = 0; i < maxBytes; i++) {
      if (this.at >= this.b.length) throw new WireError('truncated integer');
      const byte = this.b[this.at++];
      v |= BigInt(byte & 0x7f) << BigInt(7 * i);
      if ((byte & 0x80) === 0) {
        if (v > BigInt(Number.MAX_SAFE_INTEGER)) throw new WireError('integer too large');
        return Number(v);
      }
    }
    throw new WireError('integer too long');
  }
  raw(n) {
    if (this.at + n > this.b.length) throw new WireError('truncated field');
    const out = this.b.subarray(this.at, this.at + n);
    this.at += n;
    return out;
  }
  bytes() {
    return this.raw(this.varint(5));
  }
  done() {
    if (this.at !== this.b.length) throw new WireError('trailing bytes');
  }
}

export class Writer {
  constructor(tag) {
    this.out = [];
    if (tag !== undefined) this.varint(tag);
  }
  varint(n) {
    let v = BigInt(n);
    while (v >= 0x80n) {
      this.out.push(Number(v & 0x7fn) | 0x80);
      v >>= 7n;
    }
    this.out.push(Number(v));
    return this;
  }
  raw(b) {
    for (const x of b) this.out.push(x);
    return this;
  }
  bytes(b) {
    return this.varint(b.length).raw(b);
  }
  seq(items) {
    this.varint(items.length);
    for (const b of items) this.bytes(b);
    return this;
  }
  done() {
    return Uint8Array.from(this.out);
  }
}

export const deviceIdOf = (edKey) => createHash('sha256').update(LABEL.deviceId).update(edKey).digest('hex');

const SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');

export function edVerify(publicKey, message, signature) {
  if (publicKey.length !== 32 || signature.length !== 64) return false;
  try {
    const key = createPublicKey({ key: Buffer.concat([SPKI, publicKey]), format: 'der', type: 'spki' });
    return verify(null, message, key, signature);
  } catch {
    return false;
  }
}

/** A device's signing key from its 69-byte keys record ("VNDK", version, Ed25519 seed, X25519 secret). */
export function signerOf(keysRecord) {
  const key = createPrivateKey({ key: Buffer.concat([PKCS8, keysRecord.subarray(5, 37)]), format: 'der', type: 'pkcs8' });
  const pub = createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(SPKI.length);
  return { publicKey: Uint8Array.from(pub), device: deviceIdOf(pub), sign: (m) => Uint8Array.from(sign(null, m, key)) };
}

/** An envelope's fields; throws WireError when its layout is wrong. */
export function parseEnvelope(env) {
  if (env.length < 170 || env[0] !== 1) throw new WireError('malformed envelope');
  const view = new DataView(env.buffer, env.byteOffset, env.byteLength);
  const n = view.getUint32(102);
  if (env.length !== 170 + n) throw new WireError('malformed envelope');
  const kind = env[37];
  if (kind < 1 || kind > 7) throw new WireError('malformed envelope kind');
  const covers = view.getBigUint64(70);
  if (covers !== 0n && kind !== KIND.snapshot) throw new WireError('covers on a non-snapshot envelope');
  return {
    notebook: hex(env.subarray(1, 17)),
    doc: hex(env.subarray(17, 33)),
    epoch: view.getUint32(33),
    kind,
    author: hex(env.subarray(38, 70)),
    covers: Number(covers),
    body: env.subarray(106, 106 + n),
    signed: Buffer.concat([utf8(LABEL.envelope), env.subarray(0, 106), env.subarray(106, 106 + n)]),
    signature: env.subarray(106 + n),
  };
}

/** Builds and signs an envelope (the relay never can for a real member; tests hand it a device's keys). */
export function buildEnvelope(signer, { notebook, doc = '0'.repeat(32), epoch = 0, kind, covers = 0, nonce = new Uint8Array(24), body }) {
  const head = new Uint8Array(106);
  const view = new DataView(head.buffer);
  head[0] = 1;
  head.set(unhex(notebook), 1);
  head.set(unhex(doc), 17);
  view.setUint32(33, epoch);
  head[37] = kind;
  head.set(unhex(signer.device), 38);
  view.setBigUint64(70, BigInt(covers));
  head.set(nonce, 78);
  view.setUint32(102, body.length);
  const signature = signer.sign(Buffer.concat([utf8(LABEL.envelope), head, body]));
  return Uint8Array.from(Buffer.concat([head, body, signature]));
}

/** The plain body of a member-list envelope. */
export function parseMemberList(body) {
  const r = new Reader(body);
  const notebook = hex(r.raw(16));
  const version = r.varint(10);
  const epoch = r.varint(5);
  const members = new Map();
  for (let n = r.varint(5); n > 0; n--) {
    const device = hex(r.raw(32));
    const ed = r.raw(32);
    r.raw(32);
    const role = r.varint(5);
    r.raw(24);
    r.bytes();
    if (deviceIdOf(ed) !== device || members.has(device) || role > 3) throw new WireError('bad member');
    members.set(device, { ed: Uint8Array.from(ed), role });
  }
  r.done();
  return { notebook, version, epoch, members };
}

/** A member-list body with every field given. */
export function writeMemberList({ notebook, version, epoch, members }) {
  const w = new Writer().raw(unhex(notebook)).varint(version).varint(epoch).varint(members.length);
  for (const m of members) w.raw(unhex(m.device)).raw(m.ed).raw(m.x ?? new Uint8Array(32)).varint(m.role).raw(new Uint8Array(24)).bytes(m.name ?? new Uint8Array(16));
  return w.done();
}

export const frames = {
  challenge: (nonce) => new Writer(MSG.challenge).raw(nonce).varint(513).done(),
  subscribed: (nb, lists, wraps, joins, docs) => {
    const w = new Writer(MSG.subscribed).raw(unhex(nb)).seq(lists).seq(wraps).seq(joins).varint(docs.length);
    for (const [d, last] of docs) w.raw(unhex(d)).varint(last);
    return w.done();
  },
  notice: (tag, nb) => new Writer(tag).raw(unhex(nb)).done(),
  deliver: (seq, env) => new Writer(MSG.deliver).varint(seq).bytes(env).done(),
  caughtUp: (nb, doc, last) => new Writer(MSG.caughtUp).raw(unhex(nb)).raw(unhex(doc)).varint(last).done(),
  envelope: (tag, env) => new Writer(tag).bytes(env).done(),
  blobMissing: (nb, doc) => new Writer(MSG.blobMissing).raw(unhex(nb)).raw(unhex(doc)).done(),
  accepted: (tag, seq) => new Writer(MSG.accepted).varint(tag).varint(seq).done(),
  rejected: (tag, code) => new Writer(MSG.rejected).varint(tag).varint(CODE[code]).done(),
  error: (code, id) => {
    const w = new Writer(MSG.error).varint(CODE[code]);
    return (id ? w.raw([1]).raw(unhex(id)) : w.raw([0])).done();
  },
};
