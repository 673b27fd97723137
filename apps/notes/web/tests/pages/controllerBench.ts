// The controller benchmark's body, the same under node and in Chromium: a
// notebook of `pages` pages in three levels with a few KB of text each, then
// page switches, renames and start-ups beside the bare back-end calls.
import type * as Mavo from '../../../../../libs/mavo-js/js/index';
import { unwrapReply } from '../../src/bridge/errors';
import type { NotesBackend } from '../../src/bridge/types';
import { NotesController, allPages, type EditorKit } from '../../src/controller';
import type { NotesStore } from '../../src/store/types';

export interface BenchDeps {
  backend(): Promise<NotesBackend>;
  store: NotesStore;
  kit: EditorKit;
  engine: typeof Mavo;
  pages: number;
  reps: number;
  startRuns: number;
}

export interface BenchResult {
  switching: number;
  bareSwitch: number;
  renaming: number;
  bareRename: number;
  start: number;
  bareStart: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
async function time(n: number, f: (i: number) => Promise<unknown>): Promise<number> {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await f(i);
    out.push(performance.now() - t);
  }
  return median(out);
}

export async function controllerBench(d: BenchDeps): Promise<BenchResult> {
  const m = d.engine;
  const be = await d.backend();
  const ctl = new NotesController(be, d.store, undefined, undefined, { editor: d.kit, storageManager: null });
  await ctl.start();
  await ctl.createNotebook('Big');
  const nb = ctl.getState().notebook!;
  const call = async (req: Record<string, unknown>) => unwrapReply<Record<string, unknown>>(await be.dispatch({ ...req, now: Date.now() }));
  // Sections of 100 pages: each top-level page has a sub-page with one page below it.
  const paragraph = 'A line of notes with some words in it, as people write them. '.repeat(6);
  const genesis = await be.pageGenesis();
  let made = 0;
  for (let s = 0; made < d.pages; s++) {
    const section = (await call({ type: 'createSection', notebook: nb, title: `Section ${s}` })).id as string;
    const stack: string[] = [section];
    for (let i = 0; i < 100 && made < d.pages; i++, made++) {
      const level = i % 3;
      const page = (await call({ type: 'createPage', notebook: nb, parent: stack[level], title: `Page ${made}` })).page as { node: string; docId: string };
      stack[level + 1] = page.node;
      const opened = (await call({ type: 'openPage', docId: page.docId })).page as { mirrorPeer: string };
      const doc = new m.MavoDoc();
      doc.setPeerId(String(opened.mirrorPeer));
      doc.import(await be.exportUpdates(page.docId, new Uint8Array()));
      if (doc.getMap('doc').size === 0) doc.import(genesis);
      const list = doc.getMap('doc').get('children') as InstanceType<typeof m.MavoList>;
      for (let k = 0; k < 8; k++) {
        const p = list.pushContainer(new m.MavoMap());
        p.set('nodeName', 'paragraph');
        p.setContainer('children', new m.MavoList()).pushContainer(new m.MavoText()).insert(0, paragraph);
      }
      doc.commit();
      unwrapReply(await be.importUpdates(page.docId, doc.export({ mode: 'update' })));
      doc.free();
      await call({ type: 'closePage', docId: page.docId });
      if (made % 200 === 0) await ctl.pump();
    }
  }
  await ctl.pump();
  // Only the big notebook opens at the next start, as in the bare loads.
  await ctl.closeNotebook(ctl.getState().known[0].id);
  // A structure edit refreshes the notebook's tree in the state.
  await ctl.renameNotebook(nb, 'Big');
  await ctl.selectNotebook(nb);
  await ctl.idle();
  const pages = allPages(ctl.getState().notebooks.find((n) => n.summary.id === nb)!.tree);
  const pick = (i: number) => pages[(i * 7919) % pages.length];

  const switching = await time(d.reps, (i) => ctl.selectPage(pick(i).id));
  await ctl.selectPage(pick(d.reps).id);
  let open = ctl.getState().opened!.docId;
  const bareSwitch = await time(d.reps, async (i) => {
    const next = pick(i + d.reps + 1).pageDoc!;
    await call({ type: 'closePage', docId: open });
    const opened = (await call({ type: 'openPage', docId: next })).page as { mirrorPeer: string };
    const doc = new m.MavoDoc();
    doc.setPeerId(String(opened.mirrorPeer));
    doc.import(await be.exportUpdates(next, new Uint8Array()));
    doc.free();
    open = next;
  });
  await call({ type: 'closePage', docId: open });
  await ctl.selectPage(pick(0).id);

  const node = pick(3).id;
  const renaming = await time(d.reps, (i) => ctl.rename(node, `Renamed ${i}`));
  const bareRename = await time(d.reps, async (i) => {
    await call({ type: 'rename', notebook: nb, node, title: `Bare ${i}` });
    await call({ type: 'getTree', notebook: nb });
  });
  await ctl.idle();

  const starts: number[] = [];
  const bares: number[] = [];
  for (let k = 0; k < d.startRuns; k++) {
    const again = new NotesController(await d.backend(), d.store, undefined, undefined, { editor: d.kit, storageManager: null });
    let t = performance.now();
    await again.start();
    starts.push(performance.now() - t);
    const core = await d.backend();
    t = performance.now();
    const docs = await d.store.loadNotebook(nb);
    for (const x of docs) unwrapReply(await core.loadDoc(nb, x.doc, x.snapshot, x.log));
    unwrapReply(await core.dispatch({ type: 'openNotebook', id: nb, now: 1 }));
    unwrapReply(await core.dispatch({ type: 'openPage', docId: again.getState().opened!.docId, now: 1 }));
    bares.push(performance.now() - t);
  }
  return { switching, bareSwitch, renaming, bareRename, start: median(starts), bareStart: median(bares) };
}
