import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import { unwrapReply } from '../../src/bridge/errors';
import { joinRecords } from '../../src/store/codec';
import type { ShareView, SyncCallbacks, SyncEngineLike, SyncManagerLike } from '../../src/controller';
import { appendBlock, built, mavo, notesCore, readJson, rig, texts, type Rig } from './fixture';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The sharing manager as the controller sees it, with one engine per shared notebook. */
class ManagerDouble implements SyncManagerLike {
  callbacks: SyncCallbacks = {};
  device: string | null = null;
  profile: { name: string } | null = null;
  shared = new Set<string>();
  viewMap: Record<string, ShareView> = {};
  changes: [string, string[], string[]][] = [];
  online = true;
  saved = 0;
  invites: string[] = [];
  readonly engine: SyncEngineLike = {
    invite: async (role) => (this.invites.push(role), { fragment: 'Frag_1-x' }),
    admit: async () => {},
    decline: async () => {},
    removeDevice: async () => {},
    setRole: async () => {
      throw new Error('not an owner');
    },
    setPresence: () => {},
    fetchBlob: async () => undefined,
    persistNow: async () => void this.saved++,
  };
  async init() {}
  async ensureDevice() {
    this.device = 'dev-sharing';
  }
  async setProfile(name: string) {
    this.profile = { name: name.trim().slice(0, 80) };
  }
  startOpen() {}
  changed(nb: string, docs: string[], blobs: string[]) {
    this.changes.push([nb, docs, blobs]);
  }
  isShared(nb: string) {
    return this.shared.has(nb);
  }
  close() {}
  views() {
    return this.viewMap;
  }
  engineFor(nb: string) {
    return this.shared.has(nb) ? this.engine : null;
  }
  async share(nb: string) {
    this.shared.add(nb);
    this.viewMap[nb] = { phase: 'live', role: 'owner', names: {} };
  }
  async join() {}
  async forget() {}
  async stopSharing() {
    return this.online;
  }
  engines() {
    return [...this.shared].map(() => this.engine);
  }
}

async function sharedRig(): Promise<Rig & { sync: ManagerDouble; nb: string }> {
  const r = await rig();
  const sync = new ManagerDouble();
  r.ctl.attachSync(sync);
  await r.ctl.start();
  const nb = r.ctl.getState().notebook!;
  return Object.assign(r, { sync, nb });
}

describe.runIf(built)('the sharing host', () => {
  it('lists local and priority documents and answers only for open notebooks', async () => {
    const r = await sharedRig();
    const host = r.ctl.syncHost();
    const opened = r.ctl.getState().opened!;
    expect(host.localDocs(r.nb)).toEqual([r.nb, opened.docId]);
    expect(host.priorityDocs(r.nb)).toEqual([opened.docId]);
    expect(host.localDocs('nb-x')).toEqual([]);
    expect([host.hasNotebook(r.nb), host.hasNotebook(''), host.hasNotebook('nb-x')]).toEqual([true, false, false]);
    expect(await host.blobIds('nb-x')).toEqual([]);
    expect(host.displayName()).toBe('');
  });

  it('a burst of ten remote updates to the notebook document makes one tree refresh', async () => {
    const r = await sharedRig();
    const host = r.ctl.syncHost();
    const bytes = await r.backend.exportUpdates(r.nb, new Uint8Array());
    r.requests.length = 0;
    for (let i = 0; i < 10; i++) await host.importRemote(r.nb, r.nb, bytes, true);
    await sleep(60);
    await r.ctl.idle();
    expect(r.requests.filter((q) => q.type === 'getTree')).toHaveLength(1);
  });

  it('a remote edit of the open page shows in its replica at once', async () => {
    const r = await sharedRig();
    const m = await mavo();
    const docId = r.ctl.getState().opened!.docId;
    await r.ctl.idle();
    const other = new m.MavoDoc();
    other.import(await r.backend.exportUpdates(docId, new Uint8Array()));
    const list = other.getMap('doc').get('children') as InstanceType<typeof m.MavoList>;
    const p = list.insertContainer(0, new m.MavoMap());
    p.set('nodeName', 'paragraph');
    p.setContainer('children', new m.MavoList()).pushContainer(new m.MavoText()).insert(0, 'from afar');
    other.commit();
    const vv = r.ctl.getState().mirror!.doc.oplogVersion();
    await r.ctl.syncHost().importRemote(r.nb, docId, other.export({ mode: 'update', from: vv }), false);
    expect(texts(readJson(m, r.ctl.getState().mirror!.doc.getMap('doc')))[0]).toBe('from afar');
  });

  it('adopts a notebook that arrived as updates, and selects it', async () => {
    const r = await sharedRig();
    const otherCore = new WasmNotesBackend(await notesCore());
    const made = unwrapReply<{ notebook: { id: string } }>(await otherCore.dispatch({ type: 'createNotebook', name: 'Shared plans', now: 1 }));
    const id = made.notebook.id;
    unwrapReply(await otherCore.dispatch({ type: 'createSection', notebook: id, title: 'S', now: 2 }));
    const updates = [await otherCore.exportUpdates(id, new Uint8Array())];
    await r.ctl.syncHost().adoptNotebook(id, updates);
    await r.ctl.syncHost().adoptNotebook(id, updates);
    const s = r.ctl.getState();
    expect(s.notebooks.map((n) => n.summary.info.name)).toEqual(['My notebook', 'Shared plans']);
    expect(s).toMatchObject({ notebook: id, error: null });
    expect(s.known.find((k) => k.id === id)?.open).toBe(true);
  });

  it('every pump tells the manager what changed, deletions left out; blobs are stored at once', async () => {
    const r = await sharedRig();
    r.sync.changes.length = 0;
    await r.ctl.rename(r.ctl.getState().page!, 'New title');
    const blob = (await r.ctl.storeBlob(Uint8Array.of(1, 2), 'application/octet-stream'))!;
    const seen = r.sync.changes.filter(([nb]) => nb === r.nb);
    expect(seen.flatMap(([, docs]) => docs)).toContain(r.nb);
    expect(seen.flatMap(([, , blobs]) => blobs)).toEqual([blob]);
    await r.ctl.syncHost().storeBlob(r.nb, 'b-1', Uint8Array.of(9));
    expect(await r.store.getBlob(r.nb, 'b-1')).toEqual(Uint8Array.of(9));
    expect(await r.ctl.syncHost().readBlob(r.nb, blob)).toEqual(Uint8Array.of(1, 2));
  });
});

describe.runIf(built)('pictures only the share has', () => {
  it('go into a backup and an export', async () => {
    const r = await sharedRig();
    r.sync.shared.add(r.nb);
    const bytes = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 9, 9, 9]);
    const id = await r.backend.blobId(bytes);
    r.sync.engine.fetchBlob = async (want) => (want === id ? bytes : undefined);
    await appendBlock(r.ctl.getState().mirror!.doc, 'image', { attrs: { blob: id } });
    let exported: Uint8Array | null = null;
    r.backend.converter.exportFile = async (_f, _s, blobs) => ((exported = blobs), Uint8Array.of(1));
    r.backend.saveFile = async () => true;
    await r.ctl.exportTo('html');
    expect(exported).toEqual(joinRecords([bytes]));
    const backup = (await r.ctl.exportBackup())!;
    await r.ctl.clearLocalData();
    await r.ctl.importBackup(backup.bytes);
    await r.ctl.idle();
    expect(await r.store.getBlob(r.nb, id)).toEqual(bytes);
  });
});

describe.runIf(built)('shared read-only notebooks', () => {
  it('a "read" role refuses a rename but still searches; removal makes the notebook read-only at once', async () => {
    const r = await sharedRig();
    const page = r.ctl.getState().page!;
    r.sync.viewMap[r.nb] = { phase: 'live', role: 'read', names: {} };
    r.sync.callbacks.onChange!();
    r.requests.length = 0;
    await r.ctl.rename(page, 'Mine now');
    expect(r.ctl.getState().error).toBe('This shared notebook is read-only for you.');
    expect(r.requests).toEqual([]);
    expect((await r.ctl.search('Getting')).length).toBe(1);
    await r.ctl.createNotebook('Still possible');
    expect(r.ctl.getState().notebooks).toHaveLength(2);
    await r.ctl.closeNotebook(r.nb);
    expect(r.ctl.getState().notebooks).toHaveLength(1);

    const w = await sharedRig();
    w.sync.viewMap[w.nb] = { phase: 'live', role: 'edit', names: {} };
    w.sync.callbacks.onChange!();
    expect(w.ctl.sharedReadOnly()).toBe(false);
    w.sync.callbacks.onRemoved!(w.nb);
    expect(w.ctl.sharedReadOnly()).toBe(true);
    await w.ctl.setTaskChecked({ notebookId: w.nb, docId: w.ctl.getState().opened!.docId, path: [3, 0] } as never, true);
    expect(w.ctl.getState().error).toBe('This shared notebook is read-only for you.');
  });
});

describe.runIf(built)('share actions', () => {
  it('names: this device is "you" without a profile name; others come from the share views', async () => {
    const r = await sharedRig();
    const device = (await r.store.getMeta('deviceId')) as string;
    expect(r.ctl.nameOf(device)).toBe('you');
    expect(r.ctl.nameOf(null)).toBeNull();
    r.sync.viewMap[r.nb] = { names: { 'dev-b': 'Bea' } };
    r.sync.callbacks.onChange!();
    expect([r.ctl.nameOf('dev-b'), r.ctl.nameOf('dev-c')]).toEqual(['Bea', null]);
    await r.ctl.setDisplayName('  Ada  ');
    expect(r.ctl.nameOf(device)).toBe('Ada');
  });

  it('sharing needs a name; invites carry the name when there is one', async () => {
    const r = await sharedRig();
    await r.ctl.shareNotebook();
    expect(r.ctl.getState().error).toBe('Enter your name first.');
    r.sync.profile = { name: '' };
    expect(await r.ctl.createInvite('edit')).toBeNull();
    r.sync.shared.add(r.nb);
    expect(await r.ctl.createInvite('edit')).toBe('http://127.0.0.1:5173/#i=Frag_1-x');
    await r.ctl.setDisplayName('Zoë K');
    expect(await r.ctl.createInvite('read')).toBe('http://127.0.0.1:5173/#i=Frag_1-x&n=Zo%C3%AB%20K');
    r.sync.shared.clear();
    await r.ctl.shareNotebook();
    expect(r.ctl.getState()).toMatchObject({ device: 'dev-sharing', shares: { [r.nb]: { role: 'owner' } } });
    expect(r.ctl.getState().opened && r.ctl.getState().mirror!.shipDelay).toBe(10);
  });

  it('stopping while offline says so; a failing role change is reported', async () => {
    const r = await sharedRig();
    r.sync.online = false;
    await r.ctl.stopSharing();
    expect(r.ctl.getState().error).toBe('You are offline. Try again when you are connected.');
    r.sync.shared.add(r.nb);
    await r.ctl.setMemberRole(r.nb, 'dev-b', 'read');
    expect(r.ctl.getState().error).toBe('not an owner');
  });

  it('join requests are kept once per invite and leave when answered; links are recognised', async () => {
    const r = await sharedRig();
    r.sync.shared.add(r.nb);
    const join = { inviteId: 'inv-1', name: 'Bea' };
    r.sync.callbacks.onJoinRequest!(r.nb, join);
    r.sync.callbacks.onJoinRequest!(r.nb, { ...join });
    expect(r.ctl.getState().joinRequests).toEqual([{ localId: r.nb, join }]);
    await r.ctl.admitJoin(r.nb, 'inv-1');
    expect(r.ctl.getState().joinRequests).toEqual([]);
    const joined = vi.spyOn(r.sync, 'join');
    expect(r.ctl.joinFromHash('#page=abc')).toBe(false);
    expect(r.ctl.joinFromHash('#i=Ab_9&n=%E0%A4%A')).toBe(true);
    expect(r.ctl.joinFromHash('#i=Cd&n=Bea%20B&x=1')).toBe(true);
    await r.ctl.idle();
    expect(joined.mock.calls).toEqual([['Ab_9', ''], ['Cd', 'Bea B']]);
  });

  it('a stop by another member leaves a notice; a stop by this owner says so', async () => {
    const r = await sharedRig();
    r.sync.callbacks.onStopped!(r.nb, false);
    expect(r.ctl.getState().shareNotice).toEqual({ [r.nb]: 'stopped' });
    r.ctl.dismissShareNotice(r.nb);
    r.sync.callbacks.onStopped!(r.nb, true);
    expect(r.ctl.getState()).toMatchObject({ shareNotice: {}, error: 'Sharing stopped. The notebook is only on this device now.' });
  });
});

describe.runIf(built)('closing and hiding the page', () => {
  /** The number of stored log records of the open page. */
  async function records(r: Rig): Promise<number> {
    const docId = r.ctl.getState().opened!.docId;
    const docs = await r.store.loadNotebook(r.ctl.getState().notebook!);
    return docs.find((d) => d.doc === docId)?.records ?? 0;
  }

  const typeSomething = (r: Rig) => appendBlock(r.ctl.getState().mirror!.doc, 'paragraph');

  it('a close request during a long import writes the last typing first, waits, saves the engines, then closes', async () => {
    const r = await sharedRig();
    r.sync.shared.add(r.nb);
    await r.ctl.idle();
    let release!: () => void;
    void r.ctl.run(() => new Promise<void>((res) => (release = res)));
    await typeSomething(r);
    const before = await records(r);
    let closed = false;
    const done = r.ctl.handleCloseRequest(async () => {
      closed = true;
    });
    await sleep(20);
    expect(await records(r)).toBe(before + 1);
    expect(closed).toBe(false);
    release();
    await done;
    expect([closed, r.sync.saved]).toEqual([true, 1]);
  });

  it('the close answer comes also when writing fails', async () => {
    const r = await sharedRig();
    r.store.apply = async () => {
      throw new Error('disk full');
    };
    await typeSomething(r);
    const closeNow = vi.fn(async () => {});
    await r.ctl.handleCloseRequest(closeNow);
    expect(closeNow).toHaveBeenCalledTimes(1);
  });

  it('hiding the page stores what was typed within the last ship delay', async () => {
    const r = await sharedRig();
    await r.ctl.idle();
    const before = await records(r);
    const target = new EventTarget();
    r.ctl.installPageHooks({ visibilityState: 'visible', addEventListener: () => {}, removeEventListener: () => {} } as never, target as never);
    await typeSomething(r);
    target.dispatchEvent(new Event('pagehide'));
    await sleep(0);
    expect(await records(r)).toBe(before + 1);
  });
});
