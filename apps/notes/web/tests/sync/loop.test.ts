// Two engines through a relay kept in this file: it routes envelopes by the
// fixed envelope layout and keeps one sequence per document. Membership is
// what the test says, not read from the member lists.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SyncEngine, freshState, type RelaySocket, type SyncCrypto, type SyncHost, type VersionCodec } from '../../src/sync';
import { Frame, coreBuilt, hex, newDevice, relay } from './relay';

const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v));
const dec = (b: Uint8Array) => JSON.parse(new TextDecoder().decode(b)) as unknown;
const versions: VersionCodec = {
  decode: (b) => new Map(dec(b) as [string, number][]),
  encode: (m) => enc([...m]),
  endOf: (u) => new Map((dec(u) as { end: [string, number][] }).end),
};

const KIND = { update: 1, snapshot: 2, blob: 3, presence: 4, memberList: 5, keyWrap: 6, joinRequest: 7 };

class Reader {
  at = 0;
  constructor(readonly b: Uint8Array) {}
  varint(): number {
    let v = 0;
    let mul = 1;
    for (;;) {
      const byte = this.b[this.at++];
      v += (byte & 0x7f) * mul;
      if ((byte & 0x80) === 0) return v;
      mul *= 128;
    }
  }
  raw(n: number) {
    const out = this.b.slice(this.at, this.at + n);
    this.at += n;
    return out;
  }
  bytes() {
    return this.raw(this.varint());
  }
}

class Conn implements RelaySocket {
  binaryType = '';
  readyState = 1;
  onopen: RelaySocket['onopen'] = null;
  onclose: RelaySocket['onclose'] = null;
  onerror: RelaySocket['onerror'] = null;
  onmessage: RelaySocket['onmessage'] = null;
  device: string | null = null;
  docs = new Set<string>();
  constructor(private readonly relay: LoopRelay) {}
  send(data: Uint8Array) {
    this.relay.receive(this, data);
  }
  close() {
    this.readyState = 3;
    this.relay.conns.delete(this);
  }
  push(frame: Uint8Array) {
    if (this.readyState !== 1) return;
    const send = (f: Uint8Array) => queueMicrotask(() => this.onmessage?.({ data: f.slice().buffer }));
    // A hostile relay mixes a forged copy (one bit flipped past the frame
    // header) and a replay in with every envelope it sends.
    if (this.relay.hostile && frame[0] >= 6 && frame[0] <= 12) {
      const forged = frame.slice();
      forged[Math.min(forged.length - 1, 8 + ((forged.length * 7) % (forged.length - 8)))] ^= 0x10;
      send(forged);
      send(frame);
    }
    send(frame);
  }
}

class LoopRelay {
  conns = new Set<Conn>();
  members = new Set<string>();
  lists: Uint8Array[] = [];
  wraps: Uint8Array[] = [];
  joins: Uint8Array[] = [];
  log = new Map<string, Uint8Array[]>();
  constructor(readonly notebook: string, readonly hostile = false) {}

  open(): RelaySocket {
    const c = new Conn(this);
    this.conns.add(c);
    c.push(relay.challenge());
    return c;
  }
  admit(device: string) {
    this.members.add(device);
    for (const c of this.conns) if (c.device === device) c.push(relay.admitted(this.notebook));
  }
  private others(from: Conn, f: (c: Conn) => boolean) {
    return [...this.conns].filter((c) => c !== from && c.device !== null && f(c));
  }

  receive(c: Conn, frame: Uint8Array) {
    const r = new Reader(frame);
    const tag = r.varint();
    if (tag === 0) {
      r.raw(16);
      const key = r.raw(32);
      r.bytes();
      c.device = createHash('sha256').update('velkora-notes:device-id:v1').update(key).digest('hex');
      if (!this.members.has(c.device)) return c.push(relay.pending(this.notebook));
      const docs: [string, number][] = [];
      for (let n = r.varint(); n > 0; n--) docs.push([hex(r.raw(16)), r.varint()]);
      const known = [...this.log].map(([d, envs]) => [d, envs.length] as [string, number]);
      c.push(relay.subscribed(this.notebook, this.lists, this.wraps, this.joins, known));
      for (const [doc, from] of docs) {
        c.docs.add(doc);
        const envs = this.log.get(doc) ?? [];
        envs.forEach((env, i) => i + 1 > from && c.push(relay.deliver(i + 1, env)));
        c.push(relay.caughtUp(this.notebook, doc, envs.length));
      }
      return;
    }
    if (tag !== 2) return;
    const outTag = r.varint();
    const env = r.bytes();
    const doc = hex(env.slice(17, 33));
    switch (env[37]) {
      case KIND.update:
      case KIND.snapshot: {
        const envs = this.log.get(doc) ?? [];
        envs.push(env);
        this.log.set(doc, envs);
        c.push(relay.accepted(outTag, envs.length));
        for (const o of this.others(c, (o) => o.docs.has(doc))) o.push(relay.deliver(envs.length, env));
        return;
      }
      case KIND.presence:
        for (const o of this.others(c, (o) => this.members.has(o.device!))) o.push(relay.presence(env));
        return;
      case KIND.memberList:
        this.lists.push(env);
        c.push(relay.accepted(outTag, this.lists.length));
        for (const o of this.others(c, () => true)) o.push(relay.members(env));
        return;
      case KIND.keyWrap:
        this.wraps.push(env);
        c.push(relay.accepted(outTag, this.wraps.length));
        for (const o of this.others(c, () => true)) o.push(relay.keys(env));
        return;
      case KIND.joinRequest:
        this.joins.push(env);
        c.push(relay.accepted(outTag, this.joins.length));
        for (const o of this.others(c, (o) => this.members.has(o.device!))) o.push(relay.join(env));
        return;
      default:
        c.push(new Frame(15).varint(outTag).varint(3).done());
    }
  }
}

// A host whose documents are version vectors; an update carries its doc and end.
class Host implements SyncHost {
  open = new Set<string>();
  vv = new Map<string, Map<string, number>>();
  pages: string[] = [];
  got: [string, unknown][] = [];
  hasNotebook = (nb: string) => nb !== '' && this.open.has(nb);
  localDocs = (nb: string) => (this.open.has(nb) ? [nb, ...this.pages] : []);
  priorityDocs = () => [];
  importRemote = async (_nb: string, doc: string, bytes: Uint8Array) => {
    this.got.push([doc, dec(bytes)]);
  };
  adoptNotebook = async (nb: string, updates: Uint8Array[]) => {
    this.open.add(nb);
    for (const u of updates) this.got.push([nb, dec(u)]);
  };
  versionVector = async (doc: string) => versions.encode(this.vv.get(doc) ?? new Map());
  exportChunks = async (doc: string) => [enc({ doc, end: [...(this.vv.get(doc) ?? [])] })];
  exportSince = async (doc: string) => enc({ doc, end: [...(this.vv.get(doc) ?? [])] });
  readBlob = async () => null;
  storeBlob = async () => {};
  blobIds = async () => [];
  constructor(readonly name: string) {}
  displayName = () => this.name;
}

function engine(crypto: SyncCrypto, notebook: string, localId: string, host: Host, net: LoopRelay, listener = {}) {
  return new SyncEngine({
    notebook, crypto, state: freshState(localId), host, versions, listener,
    socket: () => net.open(), save: async () => {},
  });
}

describe.runIf(coreBuilt)('two engines through a relay', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_800_000_000_000 }));
  afterEach(() => vi.useRealTimers());

  it.each([false, true])('an owner shares, a device joins and is admitted, and edits go both ways (hostile relay: %s)', async (hostile) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const a = await newDevice();
    const idA = a.deviceLoad(a.deviceCreate());
    const { notebook, genesis } = a.shareCreate('nb-local', 'Alice');
    const net = new LoopRelay(notebook, hostile);
    net.members.add(idA);
    const hostA = new Host('Alice');
    hostA.open.add('nb-local');
    hostA.pages = ['page-1'];
    hostA.vv.set('nb-local', new Map([['1', 4]]));
    const joins: { inviteId: string; device: string }[] = [];
    const ea = engine(a, notebook, 'nb-local', hostA, net, { joinRequest: (j: { inviteId: string; device: string }) => joins.push(j) });
    ea.state.outbox.push({ tag: ea.state.nextTag++, kind: 'members', env: genesis, genesis: true });
    ea.start();
    await vi.advanceTimersByTimeAsync(100);
    await ea.idle();
    expect(ea.phase).toBe('synced');
    expect(net.log.get('0'.repeat(32))).toHaveLength(1);

    const b = await newDevice();
    const idB = b.deviceLoad(b.deviceCreate());
    const invite = ea.invite('edit');
    b.joinStart(invite.fragment, Math.floor(Date.now() / 1000));
    const hostB = new Host('Bob');
    const eb = engine(b, notebook, '', hostB, net);
    eb.start();
    await vi.advanceTimersByTimeAsync(100);
    expect(eb.phase).toBe('waiting');
    // A replayed request repeats the same record.
    expect(joins[0]).toEqual(expect.objectContaining({ device: idB, inviteId: invite.inviteId }));
    expect(new Set(joins.map((j) => JSON.stringify(j))).size).toBe(1);

    ea.admit(invite.inviteId);
    await vi.advanceTimersByTimeAsync(10);
    net.admit(idB);
    await vi.advanceTimersByTimeAsync(100);
    await eb.idle();
    expect(eb.localId).toBe('nb-local');
    expect(hostB.open.has('nb-local')).toBe(true);
    // Replays may import an update twice; nothing forged is ever imported.
    expect(new Set(hostB.got.map((g) => JSON.stringify(g)))).toEqual(new Set([JSON.stringify(['nb-local', { doc: 'nb-local', end: [['1', 4]] }])]));
    expect(eb.role).toBe('edit');

    // B's new page reaches A (the notebook doc names it, so A subscribes to
    // it), and A's next change reaches B.
    hostB.pages = ['page-b'];
    hostB.vv.set('nb-local', new Map([['1', 4], ['2', 1]]));
    hostB.vv.set('page-b', new Map([['2', 1]]));
    hostA.pages = ['page-1', 'page-b'];
    eb.localChanged(['nb-local', 'page-b']);
    await vi.advanceTimersByTimeAsync(100);
    await eb.idle();
    await ea.idle();
    await vi.advanceTimersByTimeAsync(100);
    await ea.idle();
    expect(hostA.got).toContainEqual(['page-b', { doc: 'page-b', end: [['2', 1]] }]);
    expect(hostA.got).toContainEqual(['nb-local', { doc: 'nb-local', end: [['1', 4], ['2', 1]] }]);
    hostA.vv.set('nb-local', new Map([['1', 6]]));
    ea.localChanged(['nb-local']);
    await vi.advanceTimersByTimeAsync(100);
    await ea.idle();
    await eb.idle();
    expect(hostB.got.at(-1)).toEqual(['nb-local', { doc: 'nb-local', end: [['1', 6]] }]);
    expect(eb.state.known['nb-local']).toEqual([['1', 6], ['2', 1]]);
    expect(ea.phase).toBe('synced');
    expect(eb.phase).toBe('synced');
    if (hostile) expect(warn).toHaveBeenCalled();
    await ea.stop();
    await eb.stop();
    warn.mockRestore();
  });
});
