import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findNode, pageList, sectionOf, type EditorHistory, type TreeNode } from '../../src/controller';
import { appendBlock, built, mavo, rig, texts, type Rig } from './fixture';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const tree = (r: Rig, nb = r.ctl.getState().notebook) => r.ctl.getState().notebooks.find((n) => n.summary.id === nb)!.tree;
const node = (r: Rig, id: string) => findNode(tree(r), id)!;
const sectionPages = (r: Rig) => pageList(sectionOf(tree(r), r.ctl.getState().section)).map((e) => [e.node.title, e.level]);

/** A started controller on a new notebook "Plans" whose section holds pages A, B, C. */
async function plans(): Promise<Rig & { ids: Record<string, string> }> {
  const r = await rig();
  await r.ctl.start();
  await r.ctl.createNotebook('Plans');
  const ids: Record<string, string> = { A: r.ctl.getState().page! };
  await r.ctl.rename(ids.A, 'A');
  for (const t of ['B', 'C']) {
    await r.ctl.createPage();
    ids[t] = r.ctl.getState().page!;
    await r.ctl.rename(ids[t], t);
  }
  return Object.assign(r, { ids });
}

/** Types into the open page's replica, as the editor binding would. */
const type = (r: Rig, text: string) => appendBlock(r.ctl.getState().mirror!.doc, 'paragraph', { text });

describe.runIf(built)('notebooks', () => {
  it('a new notebook has one "New section" in the first colour with one untitled page, selected', async () => {
    const r = await plans();
    const s = r.ctl.getState();
    expect(s.known.map((k) => k.name)).toEqual(['My notebook', 'Plans']);
    const sec = tree(r)[0];
    expect(sec).toMatchObject({ kind: 'section', title: 'New section', color: '#8E6CC7' });
    expect(s.section).toBe(sec.id);
    expect(s.canUndo).toBe(true);
  });

  it('closing the selected notebook selects the next one; openKnown brings it back; a gone one says so', async () => {
    const r = await plans();
    const plansId = r.ctl.getState().notebook!;
    await r.ctl.closeNotebook(plansId);
    let s = r.ctl.getState();
    expect(s.notebooks.map((n) => n.summary.info.name)).toEqual(['My notebook']);
    expect(s.known.find((k) => k.id === plansId)?.open).toBe(false);
    expect(s.opened?.title).toBe('Welcome to Velkora Notes');
    r.clock.t += 5;
    await r.ctl.openKnown(plansId);
    s = r.ctl.getState();
    expect(s).toMatchObject({ notebook: plansId, error: null });
    expect(s.known.find((k) => k.id === plansId)).toMatchObject({ open: true, lastOpened: r.clock.t });
    expect(sectionPages(r)).toEqual([['A', 0], ['B', 0], ['C', 0]]);
    await r.ctl.closeNotebook(plansId);
    await r.store.deleteNotebook(plansId);
    await r.ctl.openKnown(plansId);
    expect(r.ctl.getState().error).toBe('This notebook is no longer stored in this browser.');
  });

  it('rename and colour of a notebook reach the known list', async () => {
    const r = await plans();
    const id = r.ctl.getState().notebook!;
    await r.ctl.renameNotebook(id, 'Projects');
    await r.ctl.setNotebookColor(id, '#4B8FDB');
    expect(r.ctl.getState().known.find((k) => k.id === id)).toMatchObject({ name: 'Projects', color: '#4B8FDB' });
    await r.ctl.setNotebookColor(id, null);
    expect(r.ctl.getState().notebooks.find((n) => n.summary.id === id)!.summary.info.color).toBeNull();
  });
});

describe.runIf(built)('selection and pages', () => {
  it('a section without pages is selected with no page open', async () => {
    const r = await plans();
    await r.ctl.createSection('Empty');
    const sec = r.ctl.getState().section!;
    const only = r.ctl.getState().page!;
    await r.ctl.deleteNode(only);
    expect(r.ctl.getState()).toMatchObject({ section: sec, page: null, opened: null, mirror: null });
    await r.ctl.selectNotebook(r.ctl.getState().known[0].id);
    await r.ctl.selectNotebook(r.ctl.getState().known[1].id);
    await r.ctl.selectSection(sec);
    expect(r.ctl.getState()).toMatchObject({ section: sec, page: null, opened: null });
  });

  it('selecting the open page again does not reopen it', async () => {
    const r = await plans();
    const mirror = r.ctl.getState().mirror;
    r.requests.length = 0;
    await r.ctl.showTasks();
    await r.ctl.selectPage(r.ids.C);
    expect(r.ctl.getState()).toMatchObject({ mirror, view: 'page' });
    expect(r.requests.map((q) => q.type)).toEqual(['tasks']);
  });

  it('a page createPage made is named as just created until the view takes it; a selected one is not', async () => {
    const r = await plans();
    expect(r.ctl.getState().created).toBe(r.ids.C);
    r.ctl.consumeCreated();
    await r.ctl.selectPage(r.ids.A);
    expect(r.ctl.getState().created).toBeNull();
  });

  it('leaving a page whose edits the engine refused and coming back loses neither those edits nor the next', async () => {
    const r = await plans();
    await r.ctl.selectPage(r.ids.A);
    const importUpdates = r.backend.importUpdates.bind(r.backend);
    // The ship on leaving and the resend at disposal fail; the retry comes after a second.
    let refuse = 2;
    r.backend.importUpdates = (doc, bytes) => (refuse-- > 0 ? Promise.reject(new Error('disk full')) : importUpdates(doc, bytes));
    await type(r, 'before leaving');
    await r.ctl.selectPage(r.ids.B);
    await r.ctl.selectPage(r.ids.A);
    await type(r, 'after coming back');
    await r.ctl.idle();
    await new Promise((done) => setTimeout(done, 1100));
    await r.ctl.selectPage(r.ids.B);
    expect(texts(await r.ctl.pageContent(node(r, r.ids.A).pageDoc!))).toEqual(['before leaving', 'after coming back']);
  });

  it('sub-pages: below the selected page, beside it at level 2; indent and outdent with their refusals', async () => {
    const r = await plans();
    await r.ctl.selectPage(r.ids.A);
    await r.ctl.createPage({ sub: true });
    await r.ctl.rename(r.ctl.getState().page!, 'A1');
    await r.ctl.createPage({ sub: true });
    const a2 = r.ctl.getState().page!;
    await r.ctl.rename(a2, 'A2');
    await r.ctl.createPage({ sub: true });
    await r.ctl.rename(r.ctl.getState().page!, 'A2b');
    expect(sectionPages(r)).toEqual([['A', 0], ['A1', 1], ['A2', 2], ['A2b', 2], ['B', 0], ['C', 0]]);
    r.requests.length = 0;
    await r.ctl.indentPage(r.ids.A); // the first page
    await r.ctl.indentPage(r.ids.B);
    expect(sectionPages(r)).toEqual([['A', 0], ['A1', 1], ['A2', 2], ['A2b', 2], ['B', 1], ['C', 0]]);
    await r.ctl.indentPage(a2); // already at the deepest level
    await r.ctl.indentPage(r.ids.B);
    await r.ctl.indentPage(r.ids.B);
    expect(sectionPages(r)).toEqual([['A', 0], ['A1', 1], ['A2', 2], ['A2b', 2], ['B', 2], ['C', 0]]);
    // Right after its former parent and that parent's sub-pages.
    await r.ctl.indentPage(a2, true);
    expect(sectionPages(r)).toEqual([['A', 0], ['A1', 1], ['A2b', 2], ['B', 2], ['A2', 1], ['C', 0]]);
    await r.ctl.indentPage(r.ids.C, true); // level 0
    await r.ctl.indentPage(r.ids.C);
    expect(sectionPages(r)).toEqual([['A', 0], ['A1', 1], ['A2b', 2], ['B', 2], ['A2', 1], ['C', 1]]);
    // A page whose sub-pages are two deep stays where it is.
    await r.ctl.indentPage(r.ids.A, true);
    await r.ctl.move(r.ids.C, tree(r)[0].id, 0);
    await r.ctl.indentPage(r.ids.A);
    expect(sectionPages(r)).toEqual([['C', 0], ['A', 0], ['A1', 1], ['A2b', 2], ['B', 2], ['A2', 1]]);
    expect(r.ctl.getState().error).toBeNull();
  });

  it.each([
    ['the last page selects the one before', ['C'], 'B'],
    ['a middle page selects the next', ['B'], 'C'],
    ['every page leaves the section with none', ['A', 'B', 'C'], null],
  ])('deleting %s', async (_n, del, next) => {
    const r = await plans();
    for (const t of del) {
      await r.ctl.selectPage(r.ids[t]);
      await r.ctl.deleteNode(r.ids[t]);
    }
    const s = r.ctl.getState();
    expect(s.page).toBe(next ? r.ids[next] : null);
    expect(s.section).toBe(tree(r)[0].id);
  });

  it('a pageLink names the page document; openPageByDoc of an unknown page fails', async () => {
    const r = await plans();
    expect(r.ctl.pageLink(r.ids.B)).toBe('http://127.0.0.1:5173/#page=' + node(r, r.ids.B).pageDoc);
    expect(r.ctl.pageLink(tree(r)[0].id)).toBeNull();
    expect(await r.ctl.openPageByDoc('nope')).toBe(false);
    expect(r.ctl.getState().error).toBe('The page is not in an open notebook.');
  });

  it('emptying the recycle bin purges every deleted node; deleted pages show in the bin first', async () => {
    const r = await plans();
    await r.ctl.deleteNode(r.ids.B);
    await r.ctl.showRecycleBin(true);
    expect(r.ctl.getState().recycle).toHaveLength(1);
    await r.ctl.emptyRecycleBin();
    expect(r.ctl.getState()).toMatchObject({ view: 'recycleBin', recycle: [] });
  });
});

describe.runIf(built)('undo and redo', () => {
  function history(r: Rig): EditorHistory & { undone: number } {
    const h = {
      undone: 0,
      canUndo: () => h.undone === 0,
      canRedo: () => h.undone > 0,
      undo: () => {
        h.undone++;
        return true;
      },
      redo: () => void h.undone--,
    };
    r.ctl.setEditorHistory(h);
    return h;
  }

  it('undo takes whichever came last, text or structure, by time', async () => {
    const r = await plans();
    const h = history(r);
    r.clock.t += 10;
    await r.ctl.rename(r.ids.C, 'C2'); // structure at t+10
    r.clock.t += 10;
    await type(r, 'x'); // text at t+20
    await r.ctl.undo();
    expect(h.undone).toBe(1);
    expect(node(r, r.ids.C).title).toBe('C2');
    h.undone = 0;
    r.clock.t += 10;
    await r.ctl.rename(r.ids.C, 'C3'); // structure after the text
    await r.ctl.undo();
    expect(node(r, r.ids.C).title).toBe('C2');
    expect(h.undone).toBe(0);
    expect(r.ctl.getState().canRedo).toBe(true);
    await r.ctl.redo();
    expect(node(r, r.ids.C).title).toBe('C3');
  });

  it('a new text edit after an undo ends redo', async () => {
    const r = await plans();
    await r.ctl.rename(r.ids.C, 'C2');
    await r.ctl.undoStructure();
    expect(r.ctl.getState().canRedo).toBe(true);
    await type(r, 'new words');
    expect(r.ctl.getState().canRedo).toBe(false);
    await r.ctl.redo();
    expect(node(r, r.ids.C).title).toBe('C');
  });
});

describe.runIf(built)('moving a page to another notebook', () => {
  it('takes its sub-pages, texts, picture and ink along and leaves the source in the recycle bin', async () => {
    const r = await plans();
    const source = r.ctl.getState().notebook!;
    const target = r.ctl.getState().known[0].id;
    const targetSection = tree(r, target)[0].id;
    await r.ctl.selectPage(r.ids.A);
    await type(r, 'top text');
    const picture = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const blob = (await r.ctl.storeBlob(picture, 'image/png'))!;
    const m = await mavo();
    const doc = r.ctl.getState().mirror!.doc;
    await appendBlock(doc, 'image', { attrs: { blob } });
    const stroke = doc.getList('ink').pushContainer(new m.MavoMap());
    stroke.set('id', 's1');
    stroke.set('points', [10, 20, 128]);
    const item = doc.getMovableList('canvas').pushContainer(new m.MavoMap());
    item.set('id', 'c1');
    item.set('kind', 'image');
    item.set('blob', blob);
    doc.getMap('meta').set('canvas', true);
    doc.commit();
    for (const [t, parent] of [['A1', r.ids.A], ['A2', r.ids.A]] as const) {
      await r.ctl.selectPage(parent);
      await r.ctl.createPage({ sub: true });
      await r.ctl.rename(r.ctl.getState().page!, t);
      await type(r, t + ' text');
    }
    await r.ctl.selectPage(r.ids.A);
    await r.ctl.movePageToNotebook(r.ids.A, target, targetSection);
    const s = r.ctl.getState();
    expect(s.error).toBeNull();
    expect(s.notebook).toBe(target);
    const moved = findNode(tree(r, target), s.page!)!;
    expect(moved.title).toBe('A');
    expect(moved.children.map((c: TreeNode) => c.title)).toEqual(['A1', 'A2']);
    expect(texts(await r.ctl.pageContent(moved.pageDoc!))).toContain('top text');
    expect(texts(await r.ctl.pageContent(moved.children[1].pageDoc!))).toEqual(['A2 text']);
    const replica = s.mirror!.doc;
    expect(replica.getMap('meta').get('canvas')).toBe(true);
    expect(replica.getList('ink').toJSON()).toEqual([{ id: 's1', points: [10, 20, 128] }]);
    expect(replica.getMovableList('canvas').toJSON()).toEqual([{ id: 'c1', kind: 'image', blob }]);
    await r.ctl.idle();
    expect(await r.store.getBlob(target, blob)).toEqual(picture);
    expect(findNode(tree(r, source), r.ids.A)).toBeUndefined();
    await r.ctl.selectNotebook(source);
    await r.ctl.showRecycleBin(true);
    expect(r.ctl.getState().recycle).toEqual([expect.objectContaining({ node: expect.objectContaining({ title: 'A' }) })]);
  });
});
