// The controller under node over the real notes core, each figure beside the
// bare back-end calls of the same work in the same run: switching pages
// (goal ≤ 1.5×), a rename with its refresh (≤ 1.5×) and the start-up of a
// stored notebook (≤ 1.3×), on a notebook of 10,000 pages in three levels
// (1,000 for the smoke run).
import { it } from 'vitest';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import { unwrapReply } from '../../src/bridge/errors';
import { allPages } from '../../src/controller';
import { report } from '../harness/bench';
import { built, mavo, notesCore, rig } from './fixture';

const SMOKE = process.env.BENCH_SMOKE === '1';
const PAGES = SMOKE ? 1000 : 10000;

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

it.runIf(built)('switching pages, a rename and the start-up', async () => {
  const m = await mavo();
  const r = await rig();
  await r.ctl.start();
  await r.ctl.createNotebook('Big');
  const nb = r.ctl.getState().notebook!;
  const be = r.backend;
  const call = async (req: Record<string, unknown>) => unwrapReply<Record<string, unknown>>(await be.dispatch({ ...req, now: r.clock.t }));
  // Sections of 100 pages: 34 top-level pages, each with two sub-pages, one of them with a page below.
  const paragraph = 'A line of notes with some words in it, as people write them. '.repeat(6);
  const genesis = await be.pageGenesis();
  let made = 0;
  for (let s = 0; made < PAGES; s++) {
    const section = (await call({ type: 'createSection', notebook: nb, title: `Section ${s}` })).id as string;
    const stack: string[] = [section];
    for (let i = 0; i < 100 && made < PAGES; i++, made++) {
      const level = i % 3;
      const parent = stack[level];
      const page = (await call({ type: 'createPage', notebook: nb, parent, title: `Page ${made}` })).page as { node: string; docId: string };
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
      if (made % 200 === 0) await r.ctl.pump();
    }
  }
  await r.ctl.pump();
  // Only the big notebook opens at the next start, as in the bare loads.
  await r.ctl.closeNotebook(r.ctl.getState().known[0].id);
  await r.ctl.selectNotebook(nb);
  await r.ctl.renameNotebook(nb, 'Big');
  await r.ctl.idle();
  const pages = allPages(r.ctl.getState().notebooks.find((n) => n.summary.id === nb)!.tree);
  const pick = (i: number) => pages[(i * 7919) % pages.length];
  const reps = SMOKE ? 15 : 31;

  const switching = await time(reps, (i) => r.ctl.selectPage(pick(i).id));
  let open: string | null = r.ctl.getState().opened!.docId;
  await r.ctl.selectPage(pick(reps).id);
  open = r.ctl.getState().opened!.docId;
  const bareSwitch = await time(reps, async (i) => {
    const next = pick(i + reps + 1).pageDoc!;
    await call({ type: 'closePage', docId: open });
    const opened = (await call({ type: 'openPage', docId: next })).page as { mirrorPeer: string };
    const doc = new m.MavoDoc();
    doc.setPeerId(String(opened.mirrorPeer));
    doc.import(await be.exportUpdates(next, new Uint8Array()));
    doc.free();
    open = next;
  });
  await call({ type: 'closePage', docId: open });
  await r.ctl.selectPage(pick(0).id);

  const node = pick(3).id;
  const renaming = await time(reps, (i) => r.ctl.rename(node, `Renamed ${i}`));
  const bareRename = await time(reps, async (i) => {
    await call({ type: 'rename', notebook: nb, node, title: `Bare ${i}` });
    await call({ type: 'getTree', notebook: nb });
  });
  await r.ctl.idle();

  // The start-up of that store, against the same loads on a fresh core.
  const startRuns = SMOKE ? 3 : 1;
  const starts: number[] = [];
  const bares: number[] = [];
  for (let k = 0; k < startRuns; k++) {
    const again = await rig({ store: r.store });
    let t = performance.now();
    await again.ctl.start();
    starts.push(performance.now() - t);
    const core = new WasmNotesBackend(await notesCore());
    t = performance.now();
    const docs = await r.store.loadNotebook(nb);
    for (const d of docs) unwrapReply(await core.loadDoc(nb, d.doc, d.snapshot, d.log));
    unwrapReply(await core.dispatch({ type: 'openNotebook', id: nb, now: 1 }));
    unwrapReply(await core.dispatch({ type: 'openPage', docId: again.ctl.getState().opened!.docId, now: 1 }));
    bares.push(performance.now() - t);
  }
  report('controller', [
    { name: `selectPage (${PAGES} pages)`, value: switching, baseline: bareSwitch, baselineName: 'closePage + openPage + replica from exportUpdates', goal: 1.5 },
    { name: 'rename with its refresh', value: renaming, baseline: bareRename, baselineName: 'rename + getTree', goal: 1.5 },
    { name: 'start-up from the store', value: median(starts), baseline: median(bares), baselineName: `loadNotebook + ${PAGES + 1} loadDoc + openNotebook + openPage`, goal: 1.3 },
  ]);
  console.log(`controller: rename with its refresh takes ${(renaming / 16).toFixed(2)} frames of 16 ms`);
});
