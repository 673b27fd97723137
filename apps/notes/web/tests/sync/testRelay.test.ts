// The loopback relay on its own: real devices' frames over real sockets, the
// answers read back through each device's core.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SyncCrypto, SyncEvent } from '../../src/sync';
import { relaySocket, startRelay } from '../relay/relay.mjs';
import { coreBuilt, newDevice, text } from './relay';

const NOW = () => Math.floor(Date.now() / 1000);
const ZERO = '0'.repeat(32);

/** One device's socket to the relay; every frame it gets, read by its core. */
class Client {
  events: SyncEvent[] = [];
  private challenge: Uint8Array | null = null;
  private waiters: (() => void)[] = [];
  private ws;
  constructor(readonly crypto: SyncCrypto, readonly nb: string, url: string) {
    this.ws = relaySocket(url);
    this.ws.binaryType = 'arraybuffer';
    this.ws.onmessage = (e) => {
      const frame = new Uint8Array(e.data as ArrayBuffer);
      if (frame[0] === 0) this.challenge = frame;
      this.events.push(this.crypto.handle(this.nb, frame, NOW()));
      for (const w of this.waiters.splice(0)) w();
    };
  }
  /** The first event of the type after `from`, waiting for it. */
  async next(type: string, from = 0): Promise<SyncEvent> {
    const end = Date.now() + 3000;
    for (;;) {
      const hit = this.events.slice(from).find((e) => e.type === type);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`no "${type}" after ${from} in ${JSON.stringify(this.events.map((e) => e.type))}`);
      await new Promise<void>((r) => {
        this.waiters.push(r);
        setTimeout(r, 100);
      });
    }
  }
  send(frame: Uint8Array) {
    this.ws.send(frame);
  }
  /** Subscribes signed over this socket's challenge (a core keeps only the last one it saw). */
  async subscribe(docs: [string, number][]) {
    await this.next('challenge');
    this.crypto.handle(this.nb, this.challenge!, NOW());
    const mark = this.events.length;
    this.send(this.crypto.subscribe(this.nb, docs));
    return mark;
  }
  close() {
    this.ws.close();
  }
}

describe.runIf(coreBuilt)('the loopback relay', () => {
  let relay: Awaited<ReturnType<typeof startRelay>>;
  let owner: SyncCrypto;
  let nb: string;
  let a: Client;
  beforeAll(async () => {
    relay = await startRelay();
    owner = await newDevice();
    owner.deviceLoad(owner.deviceCreate());
    const shared = owner.shareCreate('local-nb', 'Ann');
    nb = shared.notebook;
    a = new Client(owner, nb, relay.url);
    await a.next('challenge');
    a.send(owner.publish(1, shared.genesis));
    expect(await a.next('accepted')).toMatchObject({ tag: 1 });
  });
  afterAll(async () => {
    a.close();
    await relay.close();
  });

  it('checks the subscription against this socket\'s challenge, and knows no other notebook', async () => {
    // A subscription signed for another socket's challenge.
    const other = new Client(owner, nb, relay.url);
    await other.next('challenge');
    const c = new Client(owner, nb, relay.url);
    await c.next('challenge');
    other.send(owner.subscribe(nb, []));
    expect(await other.next('error')).toMatchObject({ code: 'BadSignature' });
    const stranger = await newDevice();
    stranger.deviceLoad(stranger.deviceCreate());
    const { notebook: unknown } = stranger.shareCreate('x', 'X');
    const s = new Client(stranger, unknown, relay.url);
    await s.subscribe([]);
    expect(await s.next('error')).toMatchObject({ code: 'NotFound' });
    for (const x of [other, c, s]) x.close();
  });

  it('keeps one sequence per document: catch-up from a marker, then live', async () => {
    const page = owner.docId(nb, 'page-1');
    for (const [tag, local] of [[10, 'local-nb'], [11, 'page-1'], [12, 'page-1']] as const) {
      const mark = a.events.length;
      a.send(owner.publish(tag, owner.sealDoc(nb, local, 0, text(`${local} ${tag}`))));
      expect(await a.next('accepted', mark)).toMatchObject({ tag, seq: local === 'page-1' ? tag - 10 : 1 });
    }
    const b = new Client(owner, nb, relay.url);
    const mark = await b.subscribe([[page, 1]]);
    expect(await b.next('subscribed', mark)).toMatchObject({ docs: expect.arrayContaining([[ZERO, 1], [page, 2]]) });
    expect(await b.next('caughtUp', mark)).toMatchObject({ doc: page, last: 2 });
    const delivered = b.events.slice(mark).filter((e) => e.type === 'deliver');
    expect(delivered).toEqual([expect.objectContaining({ doc: page, seq: 2, id: 'page-1' })]);
    const live = b.events.length;
    a.send(owner.publish(13, owner.sealDoc(nb, 'page-1', 0, text('live'))));
    expect(await b.next('deliver', live)).toMatchObject({ doc: page, seq: 3 });
    b.close();
  });

  it('routes a join request to the owner, admits, wraps keys, refuses a read member\'s update and a stale epoch', async () => {
    await a.subscribe([]);
    const joiner = await newDevice();
    const jid = joiner.deviceLoad(joiner.deviceCreate());
    const invite = owner.inviteCreate(nb, 'read', '', NOW());
    joiner.joinStart(invite.fragment, NOW());
    const j = new Client(joiner, nb, relay.url);
    await j.subscribe([]);
    expect(await j.next('pending')).toMatchObject({ requested: false });
    const mark = a.events.length;
    j.send(joiner.publish(1, joiner.joinRequest(nb, 'Jo', NOW())));
    expect(await j.next('accepted')).toMatchObject({ tag: 1 });
    expect(await a.next('joinRequest', mark)).toMatchObject({ join: { device: jid, name: 'Jo', role: 'read' } });
    const [list, wrap] = owner.admit(nb, invite.inviteId);
    a.send(owner.publish(20, list));
    await j.next('admitted');
    a.send(owner.publish(21, wrap));
    const sub = await j.subscribe([[ZERO, 0]]);
    expect(await j.next('subscribed', sub)).toMatchObject({ type: 'subscribed' });
    await j.next('caughtUp', sub);
    expect(joiner.status(nb)).toMatchObject({ member: true, role: 'read', hasKey: true });
    const t = j.events.length;
    const seen = a.events.length;
    j.send(joiner.publish(2, joiner.sealPresence(nb, text('here'))));
    j.send(joiner.publish(3, joiner.sealDoc(nb, 'page-1', 0, text('not allowed'))));
    expect(await j.next('rejected', t)).toMatchObject({ tag: 3, code: 'Forbidden' });
    // Its presence reaches the other members, not itself.
    expect(await a.next('presence', seen)).toMatchObject({ author: jid });
    expect(j.events.slice(t).some((e) => e.type === 'presence')).toBe(false);

    // A removal moves the notebook to a new epoch: an envelope sealed before it is stale.
    const old = owner.sealDoc(nb, 'page-1', 0, text('old epoch'));
    const r = j.events.length;
    for (const env of owner.remove(nb, jid)) a.send(owner.publish(30, env));
    expect(await j.next('revoked', r)).toMatchObject({ type: 'revoked' });
    const s = a.events.length;
    a.send(owner.publish(31, old));
    expect(await a.next('rejected', s)).toMatchObject({ tag: 31, code: 'StaleEpoch' });
    j.close();
  });

  it('answers malformed frames, keeps blobs and stops the notebook for its owner', async () => {
    let mark = a.events.length;
    a.send(Uint8Array.from([...owner.fetchBlob(nb, 'ab'.repeat(32)), 0]));
    expect(await a.next('error', mark)).toMatchObject({ code: 'Malformed' });
    const bytes = text('a picture');
    const sha = Buffer.from(await crypto.subtle.digest('SHA-256', bytes)).toString('hex');
    mark = a.events.length;
    a.send(owner.fetchBlob(nb, sha));
    expect(await a.next('blobMissing', mark)).toMatchObject({ blob: owner.blobDocId(nb, sha) });
    a.send(owner.publish(40, owner.sealBlob(nb, sha, bytes)));
    a.send(owner.fetchBlob(nb, sha));
    expect(await a.next('blob', mark)).toMatchObject({ sha });
    mark = a.events.length;
    a.send(owner.stopSharing(nb, NOW()));
    await a.next('deleted', mark);
    const late = new Client(owner, nb, relay.url);
    await late.subscribe([]);
    expect(await late.next('error')).toMatchObject({ code: 'NotFound' });
    late.close();
  });
});
