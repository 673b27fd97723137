// The sync engine with a fake socket, a fake host and clock, and the real
// sync core: the relay's frames are written by the test, and what the engine
// sends is read back by the test.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NOTEBOOK_DOC,
  SyncEngine,
  freshState,
  type EngineListener,
  type RelaySocket,
  type SyncCrypto,
  type SyncHost,
  type SyncState,
  type VersionCodec,
} from '../../src/sync';
import { coreBuilt, newDevice, readClient, relay, text, type ClientFrame } from './relay';

const enc = (v: unknown) => text(JSON.stringify(v));
const dec = (b: Uint8Array) => JSON.parse(new TextDecoder().decode(b)) as unknown;

// Version vectors and updates of the fake host are JSON: an update names the
// document, the version it starts from and the version it ends at.
const versions: VersionCodec = {
  decode: (b) => new Map(dec(b) as [string, number][]),
  encode: (m) => enc([...m]),
  endOf: (u) => new Map((dec(u) as { end: [string, number][] }).end),
};

class FakeSocket implements RelaySocket {
  binaryType = 'blob';
  readyState = 1;
  onopen: RelaySocket['onopen'] = null;
  onclose: RelaySocket['onclose'] = null;
  onerror: RelaySocket['onerror'] = null;
  onmessage: RelaySocket['onmessage'] = null;
  sent: ClientFrame[] = [];
  send(data: Uint8Array) {
    this.sent.push(readClient(data));
  }
  close() {
    this.readyState = 3;
  }
  /** The relay closes the connection. */
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
  frame(bytes: Uint8Array) {
    this.onmessage?.({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) });
  }
  take(): ClientFrame[] {
    const out = this.sent;
    this.sent = [];
    return out;
  }
}

class FakeHost implements SyncHost {
  open = new Set<string>();
  pages: string[] = [];
  vv = new Map<string, Map<string, number>>();
  imports: [string, unknown, boolean][] = [];
  adopted: [string, unknown[]][] = [];
  failImports = 0;
  hasNotebook = (nb: string) => nb !== '' && this.open.has(nb);
  localDocs = (nb: string) => (this.open.has(nb) ? [nb, ...this.pages] : []);
  priorityDocs = () => [];
  importRemote = async (_nb: string, doc: string, bytes: Uint8Array, isNb: boolean) => {
    if (this.failImports > 0) {
      this.failImports -= 1;
      throw new Error('import refused');
    }
    this.imports.push([doc, dec(bytes), isNb]);
  };
  adoptNotebook = async (nb: string, updates: Uint8Array[]) => {
    this.adopted.push([nb, updates.map(dec)]);
    this.open.add(nb);
  };
  versionVector = async (doc: string) => versions.encode(this.vv.get(doc) ?? new Map());
  exportChunks = async (doc: string, from: Uint8Array) =>
    [enc({ doc, from: from.length ? dec(from) : [], end: [...(this.vv.get(doc) ?? [])] })];
  exportSince = async (doc: string) => enc({ doc, full: true, end: [...(this.vv.get(doc) ?? [])] });
  readBlob = async () => null;
  storeBlob = async () => {};
  blobIds = async () => [];
  displayName = () => 'Bob';
}

const published = (frames: ClientFrame[]) => frames.filter((f) => f.type === 'publish') as Extract<ClientFrame, { type: 'publish' }>[];
const subscribed = (frames: ClientFrame[]) => frames.filter((f) => f.type === 'subscribe').map((f) => (f as { docs: [string, number][] }).docs);

interface Rig {
  engine: SyncEngine;
  host: FakeHost;
  sockets: FakeSocket[];
  saves: SyncState[];
  ws: () => FakeSocket;
}

function rig(crypto: SyncCrypto, notebook: string, state: SyncState, host = new FakeHost(), listener: EngineListener = {}): Rig {
  const sockets: FakeSocket[] = [];
  const saves: SyncState[] = [];
  const engine = new SyncEngine({
    notebook,
    crypto,
    state,
    host,
    versions,
    socket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    save: async (s) => void saves.push(s),
    listener,
  });
  return { engine, host, sockets, saves, ws: () => sockets[sockets.length - 1] };
}

const settle = async (r: Rig, ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  await r.engine.idle();
};

describe.runIf(coreBuilt)('SyncEngine', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_800_000_000_000 });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // An owner whose notebook was just shared: the genesis list waits in the outbox.
  async function owner(listener: EngineListener = {}) {
    const crypto = await newDevice();
    crypto.deviceLoad(crypto.deviceCreate());
    const { notebook, genesis } = crypto.shareCreate('nb-local', 'Alice');
    const state = freshState('nb-local');
    state.outbox.push({ tag: state.nextTag++, kind: 'members', env: genesis, genesis: true });
    const r = rig(crypto, notebook, state, new FakeHost(), listener);
    r.host.open.add('nb-local');
    r.host.pages = ['page-1'];
    return { crypto, notebook, genesis, ...r };
  }

  // Brings an owner to a confirmed subscription with everything caught up.
  async function synced(o: Awaited<ReturnType<typeof owner>>) {
    o.engine.start();
    o.ws().frame(relay.challenge());
    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    o.ws().frame(relay.accepted(1, 1));
    o.ws().frame(relay.caughtUp(o.notebook, NOTEBOOK_DOC, 0));
    await settle(o);
    for (const [doc] of subscribed(o.ws().sent).flat()) if (doc !== NOTEBOOK_DOC) o.ws().frame(relay.caughtUp(o.notebook, doc, 0));
    await settle(o, 50);
    o.ws().take();
  }

  // Invites a device with `role` and admits it: its core and what it needs to subscribe.
  async function member(o: Awaited<ReturnType<typeof owner>>, role: 'edit' | 'read', name: string, fits = (_id: string) => true) {
    const invite = o.engine.invite(role);
    const crypto = await newDevice();
    let id = crypto.deviceLoad(crypto.deviceCreate());
    while (!fits(id)) id = crypto.deviceLoad(crypto.deviceCreate());
    const secs = Math.floor(Date.now() / 1000);
    crypto.joinStart(invite.fragment, secs);
    o.ws().frame(relay.join(crypto.joinRequest(o.notebook, name, secs)));
    o.engine.admit(invite.inviteId);
    const [list, wrap] = published(o.ws().take()).map((p) => p.env);
    return { crypto, id, list, wrap };
  }

  it('walks from connecting to synced: genesis first, the notebook doc, then the rest', async () => {
    const o = await owner();
    expect(o.engine.phase).toBe('connecting');
    o.engine.start();
    expect(o.ws().binaryType).toBe('arraybuffer');
    o.ws().frame(relay.challenge());
    const first = o.ws().take();
    expect(first.map((f) => f.type)).toEqual(['publish', 'subscribe']);
    expect(published(first)[0]).toMatchObject({ tag: 1, env: o.genesis });
    expect(subscribed(first)).toEqual([[[NOTEBOOK_DOC, 0]]]);
    expect(o.engine.phase).toBe('connecting');

    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    expect(o.engine.phase).toBe('syncing');
    // The genesis was already sent on this socket; the rest waits for the notebook doc.
    expect(o.ws().take()).toEqual([]);
    o.ws().frame(relay.accepted(1, 1));
    o.ws().frame(relay.caughtUp(o.notebook, NOTEBOOK_DOC, 3));
    await settle(o);
    const page = o.crypto.docId(o.notebook, 'page-1');
    expect(subscribed(o.ws().take())).toEqual([[[page, 0]]]);
    expect(o.engine.state.markers[NOTEBOOK_DOC]).toBe(3);
    o.ws().frame(relay.caughtUp(o.notebook, page, 0));
    await settle(o, 300);
    expect(o.engine.phase).toBe('synced');
    expect(o.saves.at(-1)?.markers).toEqual({ [NOTEBOOK_DOC]: 3, [page]: 0 });
  });

  it('reconnects with the back-off and stays "offline" while retries fail', async () => {
    const o = await owner();
    let refuse = false;
    const opened: number[] = [];
    const engine = new SyncEngine({
      notebook: o.notebook, crypto: o.crypto, state: o.engine.state, host: o.host, versions, save: async () => {},
      socket: () => {
        opened.push(Date.now());
        if (refuse) throw new Error('no network');
        return (o.sockets[o.sockets.length] = new FakeSocket());
      },
    });
    engine.start();
    refuse = true;
    o.ws().drop();
    expect(engine.phase).toBe('offline');
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(500 + 1000 + 2000 + 4000 + 8000 + 15000 + 30000 + 30000);
    expect(opened.slice(1).map((t) => t - start)).toEqual([500, 1500, 3500, 7500, 15500, 30500, 60500, 90500]);
    expect(engine.phase).toBe('offline');
    // Online again: at once, and the back-off starts over.
    refuse = false;
    engine.setOnline(true);
    expect(opened.length).toBe(10);
    o.ws().frame(relay.challenge());
    refuse = true;
    o.ws().drop();
    await vi.advanceTimersByTimeAsync(499);
    expect(opened.length).toBe(10);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened.length).toBe(11);
    await engine.stop();
  });

  it('sends at most 40 frames a second', async () => {
    const o = await owner();
    for (let i = 0; i < 199; i++) o.engine.state.outbox.push({ tag: o.engine.state.nextTag++, kind: 'members', env: o.genesis });
    o.engine.start();
    o.ws().frame(relay.challenge());
    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    // The genesis and the subscription went first, then 38 of the queue.
    expect(published(o.ws().sent)).toHaveLength(39);
    await vi.advanceTimersByTimeAsync(1000);
    expect(published(o.ws().sent)).toHaveLength(79);
    await vi.advanceTimersByTimeAsync(3000);
    expect(published(o.ws().sent)).toHaveLength(199);
    await vi.advanceTimersByTimeAsync(25);
    expect(published(o.ws().sent)).toHaveLength(200);
    await o.engine.stop();
  });

  it('seals offline work once, on the first confirmed subscription, and not again on a second', async () => {
    const o = await owner();
    o.host.vv.set('nb-local', new Map([['7', 3]]));
    o.engine.start();
    o.engine.localChanged(['nb-local']);
    o.engine.localChanged(['nb-local']);
    await settle(o, 100);
    expect(published(o.ws().sent)).toHaveLength(0);
    expect(o.engine.state.known).toEqual({});

    o.ws().frame(relay.challenge());
    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    await settle(o, 100);
    const updates = published(o.ws().take()).filter((p) => p.tag > 1);
    expect(updates).toHaveLength(1);
    expect(o.engine.state.known['nb-local']).toEqual([['7', 3]]);
    expect(o.engine.state.outbox.find((e) => e.tag === updates[0].tag)).toMatchObject({ kind: 'update', doc: NOTEBOOK_DOC });

    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    await settle(o, 100);
    expect(o.ws().take()).toEqual([]);
    // A later change exports from the recorded version.
    o.host.vv.set('nb-local', new Map([['7', 5]]));
    o.engine.localChanged(['nb-local']);
    await settle(o, 100);
    const [later] = published(o.ws().take());
    expect(later).toBeDefined();
    expect(o.engine.state.known['nb-local']).toEqual([['7', 5]]);
  });

  it('a refused seal leaves the changes to be sent', async () => {
    const o = await owner();
    await synced(o);
    const seal = o.crypto.sealDoc.bind(o.crypto);
    const refuse = vi.spyOn(o.crypto, 'sealDoc').mockImplementationOnce(() => {
      throw new Error('no notebook key yet');
    });
    o.host.vv.set('page-1', new Map([['7', 2]]));
    o.engine.localChanged(['page-1']);
    await settle(o, 100);
    expect(refuse).toHaveBeenCalledOnce();
    expect(o.engine.state.known['page-1']).toBeUndefined();
    refuse.mockImplementation(seal);
    o.engine.localChanged(['page-1']);
    await settle(o, 100);
    expect(published(o.ws().take())).toHaveLength(1);
    expect(o.engine.state.known['page-1']).toEqual([['7', 2]]);
  });

  it.each<[string, string, string, string | null, boolean]>([
    ['StaleEpoch', 'the entry stays', 'syncing', null, true],
    ['NotMember', 'the entry stays while still a member', 'syncing', null, true],
    ['InviteUsed', 'the entry goes', 'error', 'InviteUsed', false],
    ['QuotaExceeded', 'the entry stays', 'error', 'QuotaExceeded', true],
    ['TooManyRequests', 'the entry stays', 'error', 'TooManyRequests', true],
    ['MemberList', 'the entry goes', 'synced', null, false],
    ['Outdated', 'the entry goes', 'synced', null, false],
    ['TooLarge', 'the entry goes', 'error', 'TooLarge', false],
    ['Forbidden', 'the entry goes', 'error', 'Forbidden', false],
  ])('"rejected" %s: %s', async (code, _what, phase, error, stays) => {
    const o = await owner();
    await synced(o);
    o.host.vv.set('page-1', new Map([['7', 1]]));
    o.engine.localChanged(['page-1']);
    await settle(o, 100);
    const [{ tag }] = published(o.ws().take());
    o.ws().frame(relay.rejected(tag, code));
    await settle(o);
    expect(o.engine.state.outbox.some((e) => e.tag === tag)).toBe(stays);
    expect([o.engine.phase, o.engine.error]).toEqual([phase, error]);
    // "accepted" for an unknown tag changes nothing.
    o.ws().frame(relay.accepted(999, 1));
    expect(o.engine.state.outbox.some((e) => e.tag === tag)).toBe(stays);
  });

  it('a joining device asks, waits, is admitted and adopts the notebook from its buffered updates', async () => {
    const joins: unknown[] = [];
    const o = await owner({ joinRequest: (j) => joins.push(j) });
    await synced(o);
    const invite = o.engine.invite('edit');
    const joiner = await newDevice();
    const idB = joiner.deviceLoad(joiner.deviceCreate());
    joiner.joinStart(invite.fragment, Math.floor(Date.now() / 1000));
    const b = rig(joiner, o.notebook, freshState(''));
    b.engine.start();
    b.ws().frame(relay.challenge());
    expect(subscribed(b.ws().take())).toEqual([[]]);
    b.ws().frame(relay.pending(o.notebook));
    expect(b.engine.phase).toBe('waiting');
    const [request] = published(b.ws().take());
    expect(b.engine.state.outbox).toMatchObject([{ tag: request.tag, kind: 'join' }]);

    // The owner gets the request and admits.
    o.ws().frame(relay.join(request.env));
    expect(joins).toEqual([expect.objectContaining({ device: idB, name: 'Bob', role: 'edit' })]);
    o.engine.admit(invite.inviteId);
    const [list, wrap] = published(o.ws().take()).map((p) => p.env);
    expect(o.engine.phase).toBe('syncing');

    b.ws().frame(relay.accepted(request.tag, 1));
    expect(b.engine.state.requested).toBe(true);
    b.ws().frame(relay.admitted(o.notebook));
    expect(subscribed(b.ws().take())).toEqual([[[NOTEBOOK_DOC, 0]]]);
    b.ws().frame(relay.subscribed(o.notebook, [o.genesis, list], [wrap], [], [[NOTEBOOK_DOC, 2]]));
    expect(b.engine.role).toBe('edit');
    // Deliveries before the notebook exists here are kept, then adopted in order.
    const page = o.crypto.docId(o.notebook, 'page-1');
    b.ws().frame(relay.deliver(1, o.crypto.sealDoc(o.notebook, 'nb-local', 0, enc({ n: 1, end: [] }))));
    b.ws().frame(relay.deliver(1, o.crypto.sealDoc(o.notebook, 'page-1', 0, enc({ p: 1, end: [] }))));
    b.ws().frame(relay.deliver(2, o.crypto.sealDoc(o.notebook, 'nb-local', 0, enc({ n: 2, end: [['9', 4]] }))));
    await settle(b);
    expect(b.engine.localId).toBe('nb-local');
    expect(b.host.adopted).toEqual([]);
    b.ws().frame(relay.caughtUp(o.notebook, NOTEBOOK_DOC, 2));
    await settle(b);
    expect(b.host.adopted).toEqual([['nb-local', [{ n: 1, end: [] }, { n: 2, end: [['9', 4]] }]]]);
    expect(b.host.imports).toEqual([['page-1', { p: 1, end: [] }, false]]);
    expect(b.engine.state.known['nb-local']).toEqual([['9', 4]]);
    expect(b.engine.state.markers).toMatchObject({ [NOTEBOOK_DOC]: 2, [page]: 1 });
  });

  it('compacts 501 past the last snapshot, not 500', async () => {
    const o = await owner();
    await synced(o);
    const deliver = (seq: number) => o.ws().frame(relay.deliver(seq, o.crypto.sealDoc(o.notebook, 'page-1', 0, enc({ end: [] }))));
    deliver(500);
    await settle(o);
    expect(published(o.ws().take())).toEqual([]);
    deliver(501);
    await settle(o);
    const [snap] = published(o.ws().take());
    expect(o.engine.state.outbox.find((e) => e.tag === snap.tag)).toMatchObject({ kind: 'snapshot', covers: 501 });
    o.ws().frame(relay.accepted(snap.tag, 502));
    expect(o.engine.state.snapshots[o.crypto.docId(o.notebook, 'page-1')]).toBe(501);
  });

  it('hands compaction to the next editor after 30 s of silence from a lower one', async () => {
    const o = await owner();
    await synced(o);
    const me = (o.engine.status as { members: { device: string; me: boolean }[] }).members.find((m) => m.me)!.device;
    const b = await member(o, 'edit', 'Bob', (id) => id < me);
    b.crypto.handle(o.notebook, relay.subscribed(o.notebook, [o.genesis, b.list], [b.wrap]), Math.floor(Date.now() / 1000));
    const head = text('{"page":null}');
    const payload = new Uint8Array([head.length, 0, 0, 0, ...head, 0, 0, 0, 0]);
    o.ws().frame(relay.presence(b.crypto.sealPresence(o.notebook, payload)));
    await settle(o, 200);
    o.ws().take();
    const deliver = (seq: number) => o.ws().frame(relay.deliver(seq, o.crypto.sealDoc(o.notebook, 'page-1', 0, enc({ end: [] }))));
    deliver(501);
    await settle(o);
    expect(published(o.ws().take())).toEqual([]);
    await settle(o, 30000);
    o.ws().take();
    deliver(502);
    await settle(o);
    expect(o.engine.state.outbox.filter((e) => e.kind === 'snapshot')).toMatchObject([{ covers: 502 }]);
  });

  it('a failed import holds its marker for the socket; failing again next time, it is passed over', async () => {
    const o = await owner();
    await synced(o);
    const page = o.crypto.docId(o.notebook, 'page-1');
    const env = o.crypto.sealDoc(o.notebook, 'page-1', 0, enc({ end: [] }));
    o.host.failImports = 2;
    o.ws().frame(relay.deliver(5, env));
    o.ws().frame(relay.caughtUp(o.notebook, page, 7));
    await settle(o);
    expect(o.engine.state.markers[page]).toBe(0);
    o.ws().drop();
    await settle(o, 500);
    o.ws().frame(relay.challenge());
    o.ws().frame(relay.subscribed(o.notebook, [o.genesis], []));
    o.ws().frame(relay.caughtUp(o.notebook, NOTEBOOK_DOC, 0));
    await settle(o);
    // From below the failed delivery, so the relay sends it again.
    expect(subscribed(o.ws().sent).flat()).toContainEqual([page, 0]);
    o.ws().frame(relay.deliver(5, env));
    await settle(o);
    expect(o.engine.state.markers[page]).toBe(5);
    expect(console.warn).toHaveBeenCalledWith('Velkora Notes sync: passed over an update that cannot be imported', expect.any(Error));
  });

  it('a read member sends none of its changes', async () => {
    const o = await owner();
    await synced(o);
    const { crypto: reader, list, wrap } = await member(o, 'read', 'Carol');
    const c = rig(reader, o.notebook, freshState('nb-local'));
    c.host.open.add('nb-local');
    c.host.vv.set('nb-local', new Map([['3', 9]]));
    c.engine.start();
    c.ws().frame(relay.challenge());
    c.ws().frame(relay.subscribed(o.notebook, [o.genesis, list], [wrap]));
    c.engine.localChanged(['nb-local']);
    await settle(c, 100);
    expect(c.engine.role).toBe('read');
    expect(published(c.ws().sent)).toEqual([]);
    expect(c.engine.state.known).toEqual({});
  });

  it('re-seals queued envelopes of an old epoch when the relay calls them stale', async () => {
    const o = await owner();
    await synced(o);
    const b = await member(o, 'edit', 'Bob');
    o.host.vv.set('page-1', new Map([['7', 1]]));
    o.engine.localChanged(['page-1']);
    await settle(o, 100);
    const [update] = published(o.ws().take());
    expect(o.crypto.envelopeEpoch(update.env)).toBe(0);
    o.engine.removeDevice(b.id);
    expect(o.engine.status).toMatchObject({ epoch: 1 });
    o.ws().take();
    o.ws().frame(relay.rejected(update.tag, 'StaleEpoch'));
    const [resent] = published(o.ws().take());
    expect(resent.tag).toBe(update.tag);
    expect(o.crypto.envelopeEpoch(resent.env)).toBe(1);
    expect(o.engine.state.outbox.find((e) => e.tag === update.tag)?.env).toEqual(resent.env);
    // RateLimited resends the same entry a second later.
    o.ws().frame(relay.rejected(update.tag, 'RateLimited'));
    await settle(o, 999);
    expect(o.ws().take()).toEqual([]);
    await settle(o, 1);
    expect(published(o.ws().take()).map((p) => p.tag)).toEqual([update.tag]);
  });

  it('paces presence, answers a new peer and forgets silent ones', async () => {
    const o = await owner();
    await synced(o);
    o.engine.setPresence('page-1', null);
    o.engine.setPresence('page-2', text('c'));
    await settle(o);
    expect(published(o.ws().take()).map((p) => p.tag)).toEqual([0]);
    o.engine.setPresence('page-3', null);
    await settle(o, 99);
    expect(o.ws().take()).toEqual([]);
    await settle(o, 1);
    expect(published(o.ws().take())).toHaveLength(1);
    // Its own presence, opened as another device would: the engine is its own peer here.
    const head = text(JSON.stringify({ page: 'page-9' }));
    const body = new Uint8Array(8 + head.length + 1);
    new DataView(body.buffer).setUint32(0, head.length, true);
    body.set(head, 4);
    new DataView(body.buffer).setUint32(4 + head.length, 1, true);
    body[8 + head.length] = 5;
    o.ws().frame(relay.presence(o.crypto.sealPresence(o.notebook, body)));
    expect([...o.engine.peers.values()]).toMatchObject([{ page: 'page-9', cursor: new Uint8Array([5]) }]);
    await settle(o, 100);
    expect(published(o.ws().take())).toHaveLength(1);
    await settle(o, 35000);
    expect(o.engine.peers.size).toBe(0);
  });

  it('fetches a blob once for two callers and gives up after 30 seconds', async () => {
    const o = await owner();
    await synced(o);
    const sha = 'ab'.repeat(32);
    const first = o.engine.fetchBlob(sha);
    const second = o.engine.fetchBlob(sha);
    expect(o.ws().take().filter((f) => f.type === 'fetchBlob')).toHaveLength(1);
    o.ws().frame(relay.blobMissing(o.notebook, o.crypto.blobDocId(o.notebook, sha)));
    expect(await first).toBeUndefined();
    expect(await second).toBeUndefined();
    const late = o.engine.fetchBlob(sha);
    await vi.advanceTimersByTimeAsync(30000);
    expect(await late).toBeUndefined();
  });

  it('removal is terminal: saved at once, the socket closed, never opened again', async () => {
    const o = await owner();
    await synced(o);
    const state = o.engine.state;
    o.ws().frame(relay.revoked(o.notebook));
    expect(o.engine.phase).toBe('removed');
    expect(o.engine.error).toBe('Removed');
    expect(state.removed).toBe(true);
    expect(o.ws().readyState).toBe(3);
    await settle(o);
    expect(o.saves.at(-1)?.removed).toBe(true);
    const again = rig(o.crypto, o.notebook, structuredClone(state));
    again.engine.start();
    expect(again.engine.phase).toBe('removed');
    expect(again.sockets).toHaveLength(0);
  });
});
