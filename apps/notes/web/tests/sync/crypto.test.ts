// SyncCrypto over the notes-core module the page loads: one module instance
// is one device. Relay frames are written here byte by byte, never by the core.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { MemberStatus } from '../../src/sync';
import { ROOT, coreBuilt, hex, newDevice as device, relay, text, unhex } from './relay';

const NOW = 1_800_000_000;
const ZERO_DOC = '0'.repeat(32);

const golden: Record<string, string> = Object.fromEntries(
  readFileSync(join(ROOT, 'libs/notes-sync/tests/golden.txt'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => l.split(' ')),
);

const thrown = (f: () => unknown): Error => {
  try {
    f();
  } catch (e) {
    return e as Error;
  }
  throw new Error('did not throw');
};

describe.runIf(coreBuilt)('SyncCrypto with the notes-core module', () => {
  describe('writes the bytes the native core writes', () => {
    const nb = golden.genesis.slice(2, 34);

    it('for an owner loaded from its keys and book', async () => {
      const a = await device();
      const id = a.deviceLoad(unhex(golden.device_keys));
      a.bookLoad(unhex(golden.book_owner));
      expect(hex(a.bookSave(nb))).toBe(golden.book_owner);
      const status = a.status(nb) as MemberStatus;
      expect(status).toMatchObject({ localId: 'nb-local', member: true, role: 'owner', epoch: 0, version: 2, hasKey: true });
      expect(status.members.find((m) => m.me)).toMatchObject({ device: id, name: 'Alice' });
      expect(a.handle(nb, relay.challenge(), NOW)).toEqual({ type: 'challenge' });
      const docs: [string, number][] = [[ZERO_DOC, 0], ['0123456789abcdef0123456789abcdef', 12]];
      expect(hex(a.subscribe(nb, docs))).toBe(golden.subscribe);
      expect(hex(a.publish(7, unhex(golden.update)))).toBe(golden.publish);
      const sha = 'fa2c8cc4f28176bbeed4b736df569a34c79cd3723e9ec42f9674b4d46ac6b8b8';
      expect(a.blobDocId(nb, sha)).toBe(golden.blob.slice(34, 66));
      expect(hex(a.fetchBlob(nb, sha))).toBe(golden.fetch_blob);
      expect(hex(a.stopSharing(nb, NOW))).toBe(golden.stop_sharing);
    });

    it('for a joining device, up to membership', async () => {
      const b = await device();
      b.deviceLoad(unhex(golden.device_keys_member));
      expect(b.joinStart(Buffer.from(golden.invite_fragment, 'hex').toString(), NOW)).toMatchObject({ notebook: nb, role: 'edit' });
      expect(hex(b.bookSave(nb))).toBe(golden.joining_book);
      b.joinRequest(nb, 'Bob', NOW);
      expect(b.handle(nb, unhex(golden.subscribed_frame), NOW)).toEqual({ type: 'subscribed', docs: [[ZERO_DOC, 4]], newJoins: [] });
      expect(hex(b.bookSave(nb))).toBe(golden.book_member);
    });

    it.each([
      ['deliver_frame', { type: 'deliver', seq: 3, kind: 'update', target: 'notebook', id: 'nb-local' }, 'update'],
      ['blob_frame', { type: 'blob' }, 'blob'],
      ['presence_frame', { type: 'presence' }, 'cursor'],
    ])('opens the native %s with its payload', async (frame, event, payload) => {
      const b = await device();
      b.deviceLoad(unhex(golden.device_keys_member));
      b.bookLoad(unhex(golden.book_member));
      expect(b.handle(nb, unhex(golden[frame]), NOW)).toMatchObject(event);
      expect(new TextDecoder().decode(b.takePayload())).toBe(payload);
      expect(b.takePayload()).toHaveLength(0);
    });
  });

  it('shares, invites, admits, delivers and removes between devices', async () => {
    const [a, b, reloaded] = await Promise.all([device(), device(), device()]);
    const keysA = a.deviceCreate();
    a.deviceLoad(keysA);
    const idB = b.deviceLoad(b.deviceCreate());
    const { notebook: nb, genesis } = a.shareCreate('nb-local', 'Alice');
    expect(nb).toMatch(/^[0-9a-f]{32}$/);
    expect(a.envelopeEpoch(genesis)).toBe(0);

    const invite = a.inviteCreate(nb, 'edit', 'relay.example', NOW);
    expect(invite.expiresAt).toBe(NOW + 604800);
    expect(b.joinStart(invite.fragment, NOW)).toEqual({ notebook: nb, role: 'edit', expiresAt: NOW + 604800 });
    expect(b.handle(nb, relay.pending(nb), NOW)).toEqual({ type: 'pending', requested: false });
    const request = b.joinRequest(nb, 'Bob', NOW);
    expect(b.status(nb)).toMatchObject({ member: false, joining: true, requested: true, inviteRole: 'edit' });
    const join = { inviteId: invite.inviteId, device: idB, name: 'Bob', role: 'edit' };
    expect(a.handle(nb, relay.join(request), NOW)).toEqual({ type: 'joinRequest', join });
    expect((a.status(nb) as MemberStatus).joins).toEqual([join]);

    const admitted = a.admit(nb, invite.inviteId);
    expect(admitted).toHaveLength(2);
    expect(b.handle(nb, relay.subscribed(nb, [genesis, admitted[0]], [admitted[1]]), NOW)).toMatchObject({ type: 'subscribed' });
    expect(b.status(nb)).toMatchObject({ member: true, role: 'edit', hasKey: true, names: { [idB]: 'Bob' } });

    // The joiner learns the local notebook id from the first notebook document.
    const update = a.sealDoc(nb, 'nb-local', 0, text('first'));
    expect(b.handle(nb, relay.deliver(1, update), NOW)).toMatchObject({ type: 'deliver', kind: 'update', target: 'notebook', id: 'nb-local' });
    expect(b.takePayload()).toEqual(text('first'));
    b.setLocalId(nb, 'nb-local');
    expect(b.status(nb).localId).toBe('nb-local');

    const snapshot = b.sealDoc(nb, 'page-1', 9, text('page'));
    expect(a.handle(nb, relay.deliver(2, snapshot), NOW)).toMatchObject({
      type: 'deliver', kind: 'snapshot', target: 'page', id: 'page-1', doc: b.docId(nb, 'page-1'), author: idB,
    });
    expect(thrown(() => a.reencrypt(nb, snapshot)).message).toBe("only the author's own device can re-encrypt its envelopes");

    // A reloaded owner opens what the owner opened.
    reloaded.deviceLoad(keysA);
    reloaded.bookLoad(a.bookSave(nb));
    expect(reloaded.status(nb)).toEqual(a.status(nb));
    expect(reloaded.handle(nb, relay.deliver(2, snapshot), NOW)).toMatchObject({ type: 'deliver', id: 'page-1' });

    // Removal rotates the epoch: the removed device opens nothing sealed after it.
    const removed = a.remove(nb, idB);
    expect(removed).toHaveLength(1);
    expect(a.envelopeEpoch(removed[0])).toBe(1);
    expect(b.handle(nb, relay.members(removed[0]), NOW)).toEqual({ type: 'members' });
    expect(b.status(nb)).toMatchObject({ member: false, removed: true });
    const later = a.sealDoc(nb, 'nb-local', 0, text('after'));
    expect(a.envelopeEpoch(later)).toBe(1);
    expect(b.handle(nb, relay.deliver(3, later), NOW)).toMatchObject({ type: 'dropped' });
    expect(b.takePayload()).toHaveLength(0);
    a.bookForget(nb);
    expect(thrown(() => a.status(nb)).message).toBe(`unknown shared notebook ${nb}`);
  });

  it('throws the core failures as errors with their texts', async () => {
    const a = await device();
    const fresh = await device();
    a.deviceLoad(a.deviceCreate());
    const { notebook: nb } = a.shareCreate('nb-local', 'Alice');
    const cases: [string, () => unknown, string][] = [
      ['a malformed id', () => a.status('zz'), 'malformed NotebookId'],
      ['an owner invitation', () => a.inviteCreate(nb, 'owner', '', NOW), 'an invite cannot grant the owner role'],
      ['a long relay hint', () => a.inviteCreate(nb, 'read', 'h'.repeat(257), NOW), 'relay hint too long'],
      ['a subscription before the challenge', () => a.subscribe(nb, []), 'no challenge'],
      ['a fragment that is no base64url', () => a.joinStart('!!', NOW), 'invalid invite: not base64url'],
      ['an expired invitation', () => fresh.joinStart(a.inviteCreate(nb, 'read', '', NOW).fragment, NOW + 604800), 'invite expired'],
      ['sharing without keys', () => fresh.shareCreate('nb-x', 'X'), 'no device keys'],
      ['a short envelope', () => a.envelopeEpoch(new Uint8Array(169)), 'malformed envelope'],
      ['an argument of the wrong type', () => a.docId(nb, 7 as unknown as string), 'sync_doc_id: argument 2 must be a string'],
    ];
    for (const [what, f, message] of cases) {
      const e = thrown(f);
      expect(e, what).toBeInstanceOf(Error);
      expect(e.message, what).toBe(message);
    }
  });

  it('reads numbers as unsigned integers and answers every frame with an event', async () => {
    const a = await device();
    a.deviceLoad(a.deviceCreate());
    const { notebook: nb, genesis } = a.shareCreate('nb-local', 'Alice');
    // Signatures are deterministic, so equal frames mean equal times.
    const at = (now: number) => hex(a.stopSharing(nb, now));
    expect(at(-5)).toBe(at(0));
    expect(at(Number.NaN)).toBe(at(0));
    expect(at(1e30)).toBe(at(2 ** 64));
    expect(at(1.9)).toBe(at(1));
    expect(hex(a.publish(-1, genesis))).toBe(hex(a.publish(0, genesis)));
    expect(hex(a.publish(2 ** 40, genesis))).toBe(hex(a.publish(0xffffffff, genesis)));
    expect(a.handle(nb, new Uint8Array([0x63]), NOW)).toEqual({ type: 'invalid', reason: 'malformed relay message' });
    expect(a.handle(nb, relay.rejected(1, 16), NOW)).toMatchObject({ type: 'invalid' });
    expect(a.handle(nb, relay.rejected(1, 11), NOW)).toEqual({ type: 'rejected', tag: 1, code: 'RateLimited' });
    expect(a.handle(ZERO_DOC, relay.pending(ZERO_DOC), NOW)).toEqual({ type: 'invalid', reason: 'unknown notebook' });
    expect(a.handle(nb, 'frame' as unknown as Uint8Array, NOW)).toEqual({
      type: 'invalid', reason: 'sync_handle: argument 2 must be a Uint8Array',
    });
  });
});
