// The sync manager over a memory store and the real sync core; sockets that
// never open, so engines stay "connecting".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryNotesStore } from '../../src/store/memory';
import {
  SyncManager,
  initials,
  parseInviteFragment,
  peerColor,
  relaySocketUrl,
  type RelaySocket,
  type SyncHost,
  type VersionCodec,
} from '../../src/sync';
import { coreBuilt, newDevice } from './relay';

describe('share helpers', () => {
  it.each<[string, { fragment: string; inviter: string } | null]>([
    ['#i=AbC_-9', { fragment: 'AbC_-9', inviter: '' }],
    ['#i=abc&n=Ann%20Lee&x=1', { fragment: 'abc', inviter: 'Ann Lee' }],
    ['#i=abc&n=%E0%A4', { fragment: 'abc', inviter: '' }],
    ['#i=abc!rest', { fragment: 'abc', inviter: '' }],
    ['#i=', null],
    ['#x=abc', null],
    ['i=abc', null],
  ])('parseInviteFragment(%j)', (hash, want) => expect(parseInviteFragment(hash)).toEqual(want));

  it.each<[string, string]>([
    ['', '#d13438'],
    ['a', '#0078d4'],
    ['ab', '#0078d4'],
    // Long enough to wrap the 32-bit hash.
    ['d55a5e8008c1ee674f28a6e184d95e76c4f70dcd1bad9b7ef1ad164531cbf04d', '#107c10'],
  ])('peerColor(%j)', (id, colour) => expect(peerColor(id)).toBe(colour));

  it.each<[string, string]>([
    ['ann', 'AN'],
    ['  Ann Maria Lee  ', 'AL'],
    ['a\tb', 'AB'],
    ['', '?'],
    ['   ', '?'],
  ])('initials(%j)', (name, want) => expect(initials(name)).toBe(want));

  it('relaySocketUrl follows the page', () => {
    expect(relaySocketUrl({ protocol: 'https:', host: 'notes.example:8443' })).toBe('wss://notes.example:8443/api/notes/ws');
    expect(relaySocketUrl({ protocol: 'http:', host: '127.0.0.1:9' })).toBe('ws://127.0.0.1:9/api/notes/ws');
  });
});

const idle = (): RelaySocket => ({
  binaryType: '', readyState: 0, onopen: null, onclose: null, onerror: null, onmessage: null, send() {}, close() {},
});
const versions: VersionCodec = { decode: () => new Map(), encode: () => new Uint8Array(), endOf: () => new Map() };
const host = {
  hasNotebook: () => false, localDocs: () => [], priorityDocs: () => [], blobIds: async () => [], displayName: () => '',
} as unknown as SyncHost;

describe.runIf(coreBuilt)('SyncManager', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function manager(store = new MemoryNotesStore()) {
    const m = new SyncManager({ crypto: await newDevice(), store, host, socket: idle, versions });
    await m.init();
    return { m, store };
  }

  it('shares a notebook once, with the genesis list waiting first, and reloads it', async () => {
    const { m, store } = await manager();
    await m.setProfile(`  ${'x'.repeat(100)}  `);
    expect(m.profile).toEqual({ name: 'x'.repeat(80) });
    const engine = await m.share('nb-local');
    expect(await m.share('nb-local')).toBe(engine);
    expect(m.shares).toEqual([{ notebook: engine.notebook, localId: 'nb-local' }]);
    const state = (await store.getMeta(`sync:state:${engine.notebook}`)) as { outbox: unknown[]; nextTag: number };
    expect(state.outbox).toMatchObject([{ tag: 1, kind: 'members', genesis: true }]);
    expect(state.nextTag).toBe(2);
    expect(m.views()).toMatchObject({
      'nb-local': { notebook: engine.notebook, phase: 'connecting', role: 'owner', members: [{ name: 'x'.repeat(80), me: true }], pending: 1 },
    });
    await m.close('nb-local');
    expect(m.engines.size).toBe(0);

    // A second page over the same store: same device, same share, its book loaded.
    const again = await manager(store);
    expect(again.m.device).toBe(m.device);
    expect(again.m.isShared('nb-local')).toBe(true);
    await again.m.startOpen((id) => id === 'nb-local');
    expect(again.m.engineFor('nb-local')?.role).toBe('owner');
    await again.m.forget(engine.notebook);
    expect(again.m.shares).toEqual([]);
    expect(await store.getMeta(`sync:book:${engine.notebook}`)).toBeNull();
  });

  it('joins once per notebook and shows the joining share under its own key', async () => {
    const owner = await manager();
    const e = await owner.m.share('nb-local');
    const invite = e.invite('edit');
    const { m } = await manager();
    const nb = await m.join(invite.fragment, 'Ann');
    expect(await m.join(invite.fragment, 'Ann')).toBe(nb);
    expect(m.shares).toEqual([{ notebook: nb, localId: '', inviter: 'Ann' }]);
    expect(m.views()).toEqual({
      [`joining:${nb}`]: expect.objectContaining({ localId: '', phase: 'connecting', members: [], joins: [], inviter: 'Ann' }),
    });
    expect(m.isShared('')).toBe(false);
    await m.forget(nb);
    await owner.m.forget(e.notebook);
  });

  it('skips a stored book it cannot read', async () => {
    const store = new MemoryNotesStore();
    await store.setMeta('sync:shares', [{ notebook: '0'.repeat(32), localId: 'nb' }]);
    await store.setMeta(`sync:book:${'0'.repeat(32)}`, new Uint8Array([1, 2, 3]));
    const { m } = await manager(store);
    expect(m.shares).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('Velkora Notes sync: stored sharing state unreadable', expect.any(Error));
  });
});
