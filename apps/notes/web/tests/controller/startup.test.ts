import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryNotesStore } from '../../src/store/memory';
import { built, rig, texts, type Rig } from './fixture';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

/** A store left by an earlier page: notebooks "Work" (two sections) and "Home", then a clean stop. */
async function earlierPage(): Promise<{ store: MemoryNotesStore; work: string; home: string; second: string; page2: string }> {
  const r = await rig();
  await r.ctl.start();
  await r.ctl.createNotebook('Work');
  const work = r.ctl.getState().notebook!;
  await r.ctl.createSection('Second');
  const second = r.ctl.getState().section!;
  await r.ctl.createPage();
  const page2 = r.ctl.getState().page!;
  await r.ctl.createNotebook('Home');
  const home = r.ctl.getState().notebook!;
  await r.ctl.selectPage(page2).then(() => r.ctl.selectNotebook(work)).then(() => r.ctl.selectPage(page2));
  await r.ctl.idle();
  return { store: r.store, work, home, second, page2 };
}

const names = (r: Rig) => r.ctl.getState().notebooks.map((n) => n.summary.info.name);

describe.runIf(built)('start-up', () => {
  it('first run: the welcome notebook is made, known, open, selected and stored', async () => {
    const r = await rig();
    await r.ctl.start();
    const s = r.ctl.getState();
    expect(s).toMatchObject({ phase: 'ready', error: null, storage: 'denied', view: 'page' });
    expect(s.known).toEqual([expect.objectContaining({ name: 'My notebook', color: null, open: true, lastOpened: r.clock.t })]);
    const tree = s.notebooks[0].tree;
    expect(tree[0]).toMatchObject({ kind: 'section', title: 'Quick notes', color: '#8E6CC7' });
    expect(s.section).toBe(tree[0].id);
    expect(s.page).toBe(tree[0].children[0].id);
    expect(s.opened?.title).toBe('Welcome to Velkora Notes');
    expect(texts(await r.ctl.pageContent(s.opened!.docId))).toContain('Getting started');
    expect(await r.store.getMeta('deviceId')).toBe('web-4fzzzxjy');
    await r.ctl.idle();
    expect(await r.store.getMeta('notebooks')).toEqual(s.known);
    expect(await r.store.getMeta('selection')).toEqual({ notebook: s.notebook, section: s.section, page: s.page });
    expect((await r.store.loadNotebook(s.notebook!)).length).toBeGreaterThan(1);
  });

  it('a reload shows the same notebooks, selection, recent pages and texts', async () => {
    const before = await earlierPage();
    const r = await rig({ store: before.store });
    await r.ctl.start();
    const s = r.ctl.getState();
    expect(s.phase).toBe('ready');
    expect(names(r)).toEqual(['My notebook', 'Work', 'Home']);
    expect(s).toMatchObject({ notebook: before.work, section: before.second, page: before.page2 });
    expect(s.recent[0]).toMatchObject({ notebook: before.work });
    expect(s.recent.map((x) => x.docId)).toEqual([...new Set(s.recent.map((x) => x.docId))]);
  });

  it('all known notebooks closed: nothing opens, nothing is selected, no welcome notebook', async () => {
    const store = new MemoryNotesStore();
    await store.setMeta('notebooks', [{ id: 'nb-1', name: 'Gone', color: null, open: false, lastOpened: 1 }]);
    const r = await rig({ store });
    await r.ctl.start();
    expect(r.ctl.getState()).toMatchObject({ phase: 'ready', notebooks: [], notebook: null, page: null, known: [expect.objectContaining({ id: 'nb-1' })] });
    expect(r.requests.map((q) => q.type)).not.toContain('createNotebook');
  });

  it.each([
    ['no longer exists', false],
    ['is known but closed', true],
  ])('a stored selection whose notebook %s selects the first open notebook', async (_n, closeIt) => {
    const before = await earlierPage();
    const known = (await before.store.getMeta('notebooks')) as { id: string; open: boolean }[];
    if (closeIt) await before.store.setMeta('notebooks', known.map((k) => (k.id === before.home ? { ...k, open: false } : k)));
    await before.store.setMeta('selection', { notebook: closeIt ? before.home : 'nb-missing', section: before.second, page: before.page2 });
    const r = await rig({ store: before.store });
    await r.ctl.start();
    const s = r.ctl.getState();
    const first = s.notebooks[0];
    expect(s.notebook).toBe(first.summary.id);
    expect(s.section).toBe(first.tree[0].id);
    expect(s.page).toBe(first.tree[0].children[0].id);
  });

  it('a known notebook missing from the store is skipped silently; a broken one is reported and skipped', async () => {
    const before = await earlierPage();
    const known = (await before.store.getMeta('notebooks')) as { id: string }[];
    await before.store.deleteNotebook(before.home);
    // The notebook document of "Work" is there but unreadable.
    const docs = await before.store.loadNotebook(before.work);
    await before.store.apply([{ kind: 'replace', notebook: before.work, doc: before.work, bytes: Uint8Array.of(1, 2, 3) }]);
    expect(docs.length).toBeGreaterThan(0);
    const r = await rig({ store: before.store });
    await r.ctl.start();
    const s = r.ctl.getState();
    expect(s.phase).toBe('ready');
    expect(names(r)).toEqual(['My notebook']);
    expect(s.known.map((k) => k.id)).toEqual(known.map((k) => k.id));
    expect(s.error).toMatch(/^That did not work: /);
  });

  it('a start that fails before the end is "failed" with the message', async () => {
    const store = new MemoryNotesStore();
    store.getMeta = async () => {
      throw new Error('disk gone');
    };
    const r = await rig({ store });
    await r.ctl.start();
    expect(r.ctl.getState()).toMatchObject({ phase: 'failed', error: 'disk gone' });
  });
});

describe.runIf(built)('the request gate', () => {
  it('carries now through the gate, not on search and backlinks; purge carries the clock 60 days and 1 ms ahead', async () => {
    const r = await rig();
    await r.ctl.start();
    r.requests.length = 0;
    await r.ctl.rename(r.ctl.getState().page!, 'Renamed');
    await r.ctl.search('welcome');
    await r.ctl.backlinks(r.ctl.getState().opened!.docId);
    await r.ctl.emptyRecycleBin();
    const byType = (t: string) => r.requests.filter((q) => q.type === t);
    expect(byType('rename')[0].now).toBe(r.clock.t);
    expect(byType('getTree')[0].now).toBe(r.clock.t);
    expect('now' in byType('search')[0]).toBe(false);
    expect('now' in byType('backlinks')[0]).toBe(false);
    expect(byType('purge')[0].now).toBe(r.clock.t + 5_184_000_001);
  });

  it('a read-only tab refuses changes before the engine sees them; search, tasks and history still work', async () => {
    const r = await rig();
    await r.ctl.start();
    const { page, opened } = r.ctl.getState();
    await r.ctl.goReadOnly();
    r.requests.length = 0;
    await r.ctl.rename(page!, 'Nope');
    expect(r.ctl.getState().error).toBe('This tab is read-only: Notes is used in another tab.');
    await r.ctl.emptyRecycleBin();
    expect(r.requests.map((q) => q.type)).toEqual([]);
    expect((await r.ctl.search('velkora')).length).toBeGreaterThan(0);
    await r.ctl.showTasks();
    expect(r.ctl.getState().tasks.length).toBe(4);
    expect((await r.ctl.history(opened!.docId)).length).toBeGreaterThan(0);
  });

  it('a read-only tab stores nothing more', async () => {
    const r = await rig();
    await r.ctl.start();
    await r.ctl.idle();
    await r.ctl.goReadOnly();
    const writes = vi.spyOn(r.store, 'apply');
    const meta = vi.spyOn(r.store, 'setMeta');
    await r.ctl.updateSettings({ zoom: 2 });
    await r.ctl.showTasks();
    await r.ctl.idle();
    expect(writes).not.toHaveBeenCalled();
    expect(meta).not.toHaveBeenCalled();
    expect(r.ctl.getState().settings.zoom).toBe(2);
  });
});

describe.runIf(built)('settings, recent pages and clearing local data', () => {
  it('updateSettings keeps every other setting and writes the whole record', async () => {
    const store = new MemoryNotesStore();
    await store.setMeta('settings', { theme: 'dark', extra: 'kept' });
    const r = await rig({ store });
    await r.ctl.start();
    await r.ctl.updateSettings({ navWidth: 280 });
    const want = { theme: 'dark', pageWidth: 'normal', zoom: 1, navWidth: 280, navOpen: true, persistHintDismissed: false, extra: 'kept' };
    expect(r.ctl.getState().settings).toEqual(want);
    expect(await store.getMeta('settings')).toEqual(want);
  });

  it('a failed settings write is reported and the settings stay in effect', async () => {
    const r = await rig();
    await r.ctl.start();
    r.store.setMeta = async () => {
      throw new Error('quota');
    };
    await r.ctl.updateSettings({ theme: 'light' });
    expect(r.ctl.getState()).toMatchObject({ error: 'quota', settings: { theme: 'light' } });
  });

  it('the recent list holds each page once, newest first, at most 10', async () => {
    const r = await rig();
    await r.ctl.start();
    for (let i = 0; i < 11; i++) {
      r.clock.t++;
      await r.ctl.createPage();
    }
    const first = r.ctl.getState().notebooks[0].tree[0].children[0];
    r.clock.t++;
    await r.ctl.selectPage(first.id);
    const recent = r.ctl.getState().recent;
    expect(recent).toHaveLength(10);
    expect(recent[0].docId).toBe(first.pageDoc);
    expect(new Set(recent.map((x) => x.docId)).size).toBe(10);
    expect(recent.map((x) => x.at)).toEqual([...recent.map((x) => x.at)].sort((a, b) => b - a));
    await r.ctl.idle();
    expect(await r.store.getMeta('recent')).toEqual(recent);
  });

  it('clearLocalData empties everything but the look settings', async () => {
    const r = await rig();
    await r.ctl.start();
    await r.ctl.updateSettings({ theme: 'dark', pageWidth: 'wide', zoom: 1.5, navWidth: 250, navOpen: false, persistHintDismissed: true });
    await r.ctl.clearLocalData();
    const s = r.ctl.getState();
    expect(s).toMatchObject({ known: [], notebooks: [], notebook: null, section: null, page: null, opened: null, mirror: null, recent: [], tags: {}, canUndo: false });
    expect(s.settings).toEqual({ theme: 'dark', pageWidth: 'wide', zoom: 1.5, navWidth: 250, navOpen: false, persistHintDismissed: false });
    await r.ctl.idle();
    expect(await r.store.getMeta('notebooks')).toBeUndefined();
    expect(r.persister.pending()).toEqual([]);
  });
});
