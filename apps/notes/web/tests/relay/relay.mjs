// The loopback relay of the tests: a WebSocket server on 127.0.0.1 that
// stores and forwards envelopes as a relay does. Membership comes from the
// member lists it is sent (checked with node's Ed25519), sequences are kept
// per document, and a hostile mode mixes replayed, reordered, flipped and
// truncated frames into the honest stream.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { WebSocket, WebSocketServer } from 'ws';
import {
  KIND, LABEL, MSG, ROLE, Reader, WireError, deviceIdOf, edVerify, frames, hex, parseEnvelope, parseMemberList,
} from './wire.mjs';

export const RELAY_PATH = '/api/notes/ws';
const manages = (role) => role === ROLE.owner || role === ROLE.coOwner;
// Frames that carry an envelope last; the hostile mode mixes only these.
const MIXABLE = new Set([MSG.deliver, MSG.presence, MSG.members, MSG.keys, MSG.join, MSG.blob]);
const HISTORY = 64;

/** A small seeded generator, so a hostile run repeats. */
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Refused extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

export class TestRelay {
  /** hostile: {seed, replay, reorder, flip, truncate} as chances per envelope frame. */
  constructor({ hostile = null } = {}) {
    this.hostile = hostile;
    this.rng = seeded(hostile?.seed ?? 1);
    this.books = new Map();
    this.conns = new Set();
    this.offline = false;
    this.stats = { frames: 0, flipped: 0, truncated: 0, replayed: 0, reordered: 0 };
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
    this.wss.on('connection', (ws) => this.onConnection(ws));
  }

  /** Answers WebSocket upgrades to RELAY_PATH on an HTTP server; other paths are closed. */
  attach(server) {
    server.on('upgrade', (req, socket, head) => {
      const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
      if (path !== RELAY_PATH || this.offline) {
        socket.destroy();
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.wss.emit('connection', ws, req));
    });
  }

  /** Drops every connection (and refuses new ones while `offline` is set). */
  dropAll() {
    for (const c of this.conns) c.ws.terminate();
    this.conns.clear();
  }

  close() {
    this.dropAll();
    this.wss.close();
  }

  /** Sends a frame as it is to every connection subscribed to the notebook. */
  inject(notebook, frame) {
    for (const c of this.conns) if (c.subs.has(notebook)) this.send(c, frame);
  }

  /** The member-list envelopes of a notebook, oldest first. */
  lists(notebook) {
    return this.books.get(notebook)?.lists ?? [];
  }

  /** The documents of a notebook and their last sequence numbers. */
  docs(notebook) {
    const book = this.books.get(notebook);
    return book ? new Map([...book.docs].map(([d, envs]) => [d, envs.length])) : new Map();
  }

  onConnection(ws) {
    const c = { ws, challenge: randomBytes(32), subs: new Map(), history: [], held: null };
    this.conns.add(c);
    ws.binaryType = 'nodebuffer';
    ws.on('message', (data) => this.receive(c, new Uint8Array(data)));
    ws.on('close', () => this.conns.delete(c));
    ws.on('error', () => this.conns.delete(c));
    this.send(c, frames.challenge(c.challenge));
  }

  // ---- sending, with the hostile mode's mixing ----

  send(c, frame) {
    if (c.ws.readyState !== WebSocket.OPEN) return;
    this.stats.frames += 1;
    c.ws.send(frame);
  }

  /** envLen: the length of the envelope that ends the frame. */
  push(c, frame, envLen = 0) {
    const h = this.hostile;
    if (!h || !MIXABLE.has(frame[0])) {
      this.release(c);
      this.send(c, frame);
      return;
    }
    const rnd = this.rng;
    if (envLen > 0 && rnd() < (h.flip ?? 0)) {
      const forged = frame.slice();
      forged[frame.length - envLen + Math.floor(rnd() * envLen)] ^= 1 << Math.floor(rnd() * 8);
      this.stats.flipped += 1;
      this.send(c, forged);
    }
    if (rnd() < (h.truncate ?? 0)) {
      this.stats.truncated += 1;
      this.send(c, frame.subarray(0, frame.length - 1 - Math.floor(rnd() * Math.min(40, frame.length - 1))));
    }
    if (c.history.length > 0 && rnd() < (h.replay ?? 0)) {
      this.stats.replayed += 1;
      this.send(c, c.history[Math.floor(rnd() * c.history.length)]);
    }
    c.history.push(frame);
    if (c.history.length > HISTORY) c.history.shift();
    if (!c.held && rnd() < (h.reorder ?? 0)) {
      // Held back until the next frame to this connection, or a moment.
      this.stats.reordered += 1;
      c.held = frame;
      setTimeout(() => this.release(c), 5);
      return;
    }
    this.send(c, frame);
    this.release(c);
  }

  release(c) {
    const held = c.held;
    c.held = null;
    if (held) this.send(c, held);
  }

  // ---- receiving ----

  receive(c, frame) {
    const r = new Reader(frame);
    try {
      const tag = r.varint(5);
      if (tag === 0) this.subscribe(c, r);
      else if (tag === 1) {
        r.raw(16);
        r.done();
      } else if (tag === 2) this.publish(c, r);
      else if (tag === 3) this.fetchBlob(c, r);
      else if (tag === 4) this.stopSharing(c, r);
      else throw new WireError('unknown message');
    } catch (err) {
      if (err instanceof WireError) this.push(c, frames.error('Malformed'));
      else if (err instanceof Refused) this.push(c, frames.error(err.code));
      else throw err;
    }
  }

  subscribe(c, r) {
    const nb = hex(r.raw(16));
    const key = Uint8Array.from(r.raw(32));
    const signature = r.bytes();
    const docs = [];
    for (let n = r.varint(5); n > 0; n--) docs.push([hex(r.raw(16)), r.varint()]);
    r.done();
    const proof = Buffer.concat([Buffer.from(LABEL.auth), c.challenge, Buffer.from(nb, 'hex')]);
    if (!edVerify(key, proof, signature)) throw new Refused('BadSignature');
    const book = this.books.get(nb);
    if (!book) {
      this.push(c, frames.error('NotFound', nb));
      return;
    }
    const device = deviceIdOf(key);
    const sub = c.subs.get(nb) ?? { device, docs: new Set(), member: false };
    sub.device = device;
    c.subs.set(nb, sub);
    const member = book.head.members.get(device);
    if (!member) {
      sub.member = false;
      this.push(c, frames.notice(book.everMember.has(device) ? MSG.revoked : MSG.pending, nb));
      return;
    }
    sub.member = true;
    const wraps = book.wraps.filter((w) => hex(parseEnvelope(w).body.subarray(0, 32)) === device);
    const joins = manages(member.role) ? book.joins.map((j) => j.env) : [];
    const known = [...book.docs].map(([d, envs]) => [d, envs.length]);
    this.push(c, frames.subscribed(nb, book.lists, wraps, joins, known));
    for (const [doc, from] of docs) {
      sub.docs.add(doc);
      const envs = book.docs.get(doc) ?? [];
      for (let i = from; i < envs.length; i++) this.push(c, frames.deliver(i + 1, envs[i]), envs[i].length);
      this.push(c, frames.caughtUp(nb, doc, envs.length));
    }
  }

  publish(c, r) {
    const tag = r.varint(5);
    const env = Uint8Array.from(r.bytes());
    r.done();
    let code = null;
    let seq = 0;
    try {
      seq = this.accept(c, env);
    } catch (err) {
      if (err instanceof WireError) code = 'Malformed';
      else if (err instanceof Refused) code = err.code;
      else throw err;
    }
    if (tag === 0 && code === null) return;
    this.push(c, code === null ? frames.accepted(tag, seq) : frames.rejected(tag, code));
  }

  /** Stores and forwards one envelope; its sequence number, or 0 for kinds without one. */
  accept(c, env) {
    const e = parseEnvelope(env);
    if (e.kind === KIND.memberList) return this.acceptList(c, e, env);
    const book = this.books.get(e.notebook);
    if (!book) throw new Refused('NotFound');
    if (e.kind === KIND.joinRequest) return this.acceptJoin(book, e, env);
    const author = book.head.members.get(e.author);
    if (!author) throw new Refused('NotMember');
    const writes = e.kind === KIND.update || e.kind === KIND.snapshot || e.kind === KIND.blob;
    if ((writes && author.role === ROLE.read) || (e.kind === KIND.keyWrap && !manages(author.role))) throw new Refused('Forbidden');
    if (!edVerify(author.ed, e.signed, e.signature)) throw new Refused('BadSignature');
    if (e.kind !== KIND.presence) {
      if (e.epoch < book.head.epoch) throw new Refused('StaleEpoch');
      if (e.epoch > book.head.epoch) throw new Refused('WrongEpoch');
    }
    const others = this.subsOf(e.notebook, c).filter(([, s]) => s.member);
    switch (e.kind) {
      case KIND.update:
      case KIND.snapshot: {
        const envs = book.docs.get(e.doc) ?? [];
        envs.push(env);
        book.docs.set(e.doc, envs);
        for (const [o, s] of others) if (s.docs.has(e.doc)) this.push(o, frames.deliver(envs.length, env), env.length);
        return envs.length;
      }
      case KIND.blob:
        book.blobs.set(e.doc, env);
        return 0;
      case KIND.presence:
        for (const [o] of others) this.push(o, frames.envelope(MSG.presence, env), env.length);
        return 0;
      case KIND.keyWrap: {
        book.wraps.push(env);
        const to = hex(e.body.subarray(0, 32));
        for (const [o, s] of this.subsOf(e.notebook, c)) if (s.device === to) this.push(o, frames.envelope(MSG.keys, env), env.length);
        return 0;
      }
      default:
        throw new Refused('Forbidden');
    }
  }

  acceptJoin(book, e, env) {
    if (book.head.members.has(e.author)) throw new Refused('Forbidden');
    const r = new Reader(e.body);
    const key = Uint8Array.from(r.raw(32));
    r.bytes();
    r.done();
    if (deviceIdOf(key) !== e.author || !edVerify(key, e.signed, e.signature)) throw new Refused('BadSignature');
    const held = book.joins.find((j) => j.invite === e.doc);
    if (held && held.device !== e.author) throw new Refused('InviteUsed');
    if (book.usedInvites.has(e.doc)) throw new Refused('InviteUsed');
    if (!held) book.joins.push({ invite: e.doc, device: e.author, env });
    for (const [o, s] of this.subsOf(e.notebook, null)) {
      const m = s.member ? book.head.members.get(s.device) : undefined;
      if (m && manages(m.role)) this.push(o, frames.envelope(MSG.join, env), env.length);
    }
    return 0;
  }

  acceptList(c, e, env) {
    const list = parseMemberList(e.body);
    if (list.notebook !== e.notebook || list.epoch !== e.epoch || e.doc !== '0'.repeat(32)) throw new Refused('MemberList');
    let book = this.books.get(e.notebook);
    if (!book) {
      const signer = list.members.get(e.author);
      if (list.version !== 1 || list.epoch !== 0 || signer?.role !== ROLE.owner) throw new Refused('MemberList');
      if (!edVerify(signer.ed, e.signed, e.signature)) throw new Refused('BadSignature');
      book = {
        lists: [env], head: list, everMember: new Set(list.members.keys()), wraps: [], joins: [],
        usedInvites: new Set(), docs: new Map(), blobs: new Map(),
      };
      this.books.set(e.notebook, book);
      return 0;
    }
    if (book.lists.some((l) => Buffer.compare(l, env) === 0)) return 0;
    const head = book.head;
    const signer = head.members.get(e.author);
    if (!signer || !manages(signer.role)) throw new Refused('MemberList');
    if (!edVerify(signer.ed, e.signed, e.signature)) throw new Refused('BadSignature');
    const removes = [...head.members.keys()].some((d) => !list.members.has(d));
    if (list.version <= head.version || list.epoch < head.epoch || list.epoch > head.epoch + 1 || (removes && list.epoch === head.epoch)) {
      throw new Refused('MemberList');
    }
    book.lists.push(env);
    book.head = list;
    for (const d of list.members.keys()) book.everMember.add(d);
    book.joins = book.joins.filter((j) => {
      if (!list.members.has(j.device)) return true;
      book.usedInvites.add(j.invite);
      return false;
    });
    for (const [o, s] of this.subsOf(e.notebook, c)) {
      const now = list.members.has(s.device);
      if (!s.member && now) this.push(o, frames.notice(MSG.admitted, e.notebook));
      else if (s.member && !now) {
        s.member = false;
        this.push(o, frames.notice(MSG.revoked, e.notebook));
      } else if (s.member) this.push(o, frames.envelope(MSG.members, env), env.length);
    }
    return 0;
  }

  fetchBlob(c, r) {
    const nb = hex(r.raw(16));
    const doc = hex(r.raw(16));
    r.done();
    if (!c.subs.get(nb)?.member) throw new Refused('NotSubscribed');
    const env = this.books.get(nb)?.blobs.get(doc);
    this.push(c, env ? frames.envelope(MSG.blob, env) : frames.blobMissing(nb, doc), env?.length ?? 0);
  }

  stopSharing(c, r) {
    const nb = hex(r.raw(16));
    const key = Uint8Array.from(r.raw(32));
    const time = r.varint();
    const signature = r.bytes();
    r.done();
    const stamp = Buffer.alloc(8);
    stamp.writeBigUInt64BE(BigInt(time));
    if (!edVerify(key, Buffer.concat([Buffer.from(LABEL.stop), Buffer.from(nb, 'hex'), stamp]), signature)) throw new Refused('BadSignature');
    const book = this.books.get(nb);
    if (!book) throw new Refused('NotFound');
    if (book.head.members.get(deviceIdOf(key))?.role !== ROLE.owner) throw new Refused('Forbidden');
    const subs = this.subsOf(nb, null);
    this.books.delete(nb);
    for (const [o] of subs) this.push(o, frames.notice(MSG.deleted, nb));
  }

  /** [connection, subscription] of every connection but `except` on the notebook. */
  subsOf(nb, except) {
    const out = [];
    for (const o of this.conns) {
      const s = o.subs.get(nb);
      if (s && o !== except) out.push([o, s]);
    }
    return out;
  }
}

/** A relay on its own 127.0.0.1 server; `url` is its WebSocket address. */
export function startRelay({ port = 0, hostile = null } = {}) {
  const relay = new TestRelay({ hostile });
  const server = createServer((_req, res) => res.writeHead(404).end());
  relay.attach(server);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: bound } = server.address();
      resolve({
        relay,
        port: bound,
        url: `ws://127.0.0.1:${bound}${RELAY_PATH}`,
        close: () => {
          relay.close();
          return new Promise((r) => server.close(() => r()));
        },
      });
    });
  });
}

/** A client socket for node, with the parts of a browser WebSocket the sync engine uses. */
export function relaySocket(url) {
  const ws = new WebSocket(url);
  // A socket closed while connecting reports an error, which a browser
  // socket without a handler drops; node's would throw it.
  ws.on('error', () => {});
  return ws;
}

/** A plain WebSocket echo on 127.0.0.1: the round trip the benchmarks compare against. */
export function startEcho() {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  wss.on('connection', (ws) => ws.on('message', (data) => ws.send(data)));
  return new Promise((resolve) => {
    wss.on('listening', () => {
      const { port } = wss.address();
      resolve({ url: `ws://127.0.0.1:${port}`, close: () => new Promise((r) => wss.close(() => r())) });
    });
  });
}
