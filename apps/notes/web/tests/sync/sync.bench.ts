// Sharing under node over the real modules and the loopback relay:
// - a remote edit: one-character edits on A until B's notes core holds each,
//   beside a plain WebSocket round trip of the same bytes (goal p50 ≤ 45 ms,
//   p95 ≤ 100 ms);
// - a join of a notebook of JOIN pages (about 10 kB each) to "synced", beside
//   importing the same updates into a fresh notes core (goal ≤ 1.5×);
// - the reconnect of a notebook of RECONNECT pages with nothing changed
//   (goal "synced" within 1 s);
// - offline edits over 20 pages, then online: outbox entries against changed
//   documents, and "synced" within 2 s.
import { it } from 'vitest';
import { unwrapReply } from '../../src/bridge/errors';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import { joinRecords } from '../../src/store/codec';
import type { TreeNode } from '../../src/controller';
import { relaySocket, startEcho, startRelay } from '../relay/relay.mjs';
import { report } from '../harness/bench';
import { built, mavo, notesCore } from '../controller/fixture';
import { bigNotebook, device, join, share, shutDown, sleep, until, type Device } from './devices';

const SMOKE = process.env.BENCH_SMOKE === '1';
const EDITS = SMOKE ? 60 : 300;
const JOIN = SMOKE ? 100 : 1000;
const RECONNECT = SMOKE ? 1000 : 10000;
const OFFLINE_EDITS = 2000;
const OFFLINE_PAGES = 20;
const EMPTY = new Uint8Array();

const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const tick = () => new Promise((r) => setImmediate(r));
const stage = (what: string) => console.log(`sync bench: ${what} (${new Date().toISOString().slice(11, 19)})`);
type M = Awaited<ReturnType<typeof mavo>>;

const pagesOf = (nodes: TreeNode[]): TreeNode[] => nodes.flatMap((n) => [...(n.kind === 'page' ? [n] : []), ...pagesOf(n.children)]);
const treeOf = (d: Device, nb: string) => d.ctl.getState().notebooks.find((n) => n.summary.id === nb)?.tree ?? [];
const engineOf = (d: Device, nb: string) => d.sync.engineFor(nb)!;
const settled = (d: Device, nb: string) => d.ctl.share(nb)?.phase === 'synced' && engineOf(d, nb).pending === 0;

/** The first paragraph's text of the page open on the device. */
function firstText(d: Device) {
  const list = d.ctl.getState().mirror!.doc.getMap('doc').get('children') as { get(i: number): unknown; length: number };
  for (let i = 0; i < list.length; i++) {
    const block = list.get(i) as { get(k: string): unknown };
    const kids = block.get('children') as { get(i: number): unknown; length: number } | undefined;
    const t = kids && kids.length > 0 ? (kids.get(0) as { insert?: unknown; kind(): string }) : null;
    if (t && t.kind() === 'Text') return t as unknown as { insert(at: number, s: string): void; length: number };
  }
  throw new Error('no paragraph text on the open page');
}

it.runIf(built)('sharing: remote edits, a join, a reconnect and offline work', async () => {
  const warn = console.warn;
  console.warn = () => {};
  const relay = await startRelay();
  const echo = await startEcho();
  const codec = (await import('../../src/sync')).engineVersions((await mavo()) as never);
  try {
    const a = await device('Ann', relay.url);
    const b = await device('Bob', relay.url);

    // ---- remote edits ----
    stage('remote edits');
    const small = await share(a);
    await join(a, b, small, 'edit');
    await until('both synced', () => settled(a, small) && settled(b, small), 60_000);
    const docId = a.ctl.getState().opened!.docId;
    const text = firstText(a);
    const mirror = a.ctl.getState().mirror!;
    const arrive: number[] = [];
    for (let i = 0; i < EDITS; i++) {
      text.insert(0, 'x');
      mirror.doc.commit();
      const want = mirror.doc.oplogVersion().toJSON() as Map<string, number>;
      const t0 = performance.now();
      for (;;) {
        const have = codec.decode(await b.backend.versionVector(docId));
        if ([...want].every(([p, c]) => (have.get(p) ?? 0) >= c)) break;
        await tick();
      }
      arrive.push(performance.now() - t0);
    }
    const bytes = (await a.backend.exportUpdates(docId, EMPTY)).slice(0, 200);
    const ws = relaySocket(echo.url);
    ws.binaryType = 'arraybuffer';
    await new Promise((r) => (ws.onopen = r));
    const rtt: number[] = [];
    for (let i = 0; i < EDITS; i++) {
      const t0 = performance.now();
      await new Promise<void>((r) => {
        ws.onmessage = () => r();
        ws.send(bytes);
      });
      rtt.push(performance.now() - t0);
    }
    ws.close();

    // ---- a join ----
    stage('a join');
    const nbJoin = await bigNotebook(a, JOIN, 24);
    stage('sharing the join notebook');
    await a.ctl.shareNotebook(nbJoin);
    await until('the big notebook uploaded', () => settled(a, nbJoin), 600_000);
    const c = await device('Cy', relay.url);
    const joinStart = performance.now();
    await join(a, c, nbJoin, 'edit');
    const joinPages = pagesOf(treeOf(a, nbJoin)).length;
    await until('Cy synced', () => settled(c, nbJoin) && pagesOf(treeOf(c, nbJoin)).length === joinPages, 600_000);
    const joinMs = performance.now() - joinStart;
    // The same updates into a fresh notes core.
    const updates = [nbJoin, ...pagesOf(treeOf(a, nbJoin)).map((p) => p.pageDoc!)];
    const blobs = await Promise.all(updates.map((doc) => a.backend.exportUpdates(doc, EMPTY)));
    const fresh = new WasmNotesBackend(await notesCore());
    unwrapReply(await fresh.dispatch({ type: 'hello', deviceId: 'bench' }));
    const bareStart = performance.now();
    unwrapReply(await fresh.loadDoc(nbJoin, nbJoin, EMPTY, joinRecords([blobs[0]])));
    unwrapReply(await fresh.dispatch({ type: 'openNotebook', id: nbJoin }));
    for (let i = 1; i < updates.length; i++) await fresh.importRemote(nbJoin, updates[i], blobs[i]);
    await fresh.takePersistEffects();
    const bareJoin = performance.now() - bareStart;
    await shutDown(c);

    // ---- a reconnect with nothing changed ----
    stage('a reconnect');
    const nbBig = await bigNotebook(b, RECONNECT, 1);
    stage('sharing the reconnect notebook');
    await b.ctl.shareNotebook(nbBig);
    await until('the reconnect notebook uploaded', () => settled(b, nbBig), 3_600_000);
    b.sync.setOnline(false);
    await sleep(50);
    const rStart = performance.now();
    b.sync.setOnline(true);
    await until('reconnected', () => settled(b, nbBig), 60_000);
    const reconnectMs = performance.now() - rStart;
    const exported = engineOf(b, nbBig).state.outbox.length;

    // ---- offline edits, then online ----
    stage('offline edits');
    await b.ctl.selectNotebook(small);
    const pages = pagesOf(treeOf(b, small));
    while (pages.length < OFFLINE_PAGES) {
      await b.ctl.createPage();
      pages.push(pagesOf(treeOf(b, small)).at(-1)!);
    }
    await until('the new pages shared', () => settled(b, small), 60_000);
    b.sync.setOnline(false);
    for (let p = 0; p < OFFLINE_PAGES; p++) {
      await b.ctl.selectPage(pages[p].id);
      const m = b.ctl.getState().mirror!;
      const list = m.doc.getMap('doc').get('children') as InstanceType<M['MavoList']>;
      const mm = await mavo();
      const t = list.pushContainer(new mm.MavoMap());
      t.set('nodeName', 'paragraph');
      const txt = t.setContainer('children', new mm.MavoList()).pushContainer(new mm.MavoText());
      for (let k = 0; k < OFFLINE_EDITS / OFFLINE_PAGES; k++) {
        txt.insert(k, 'o');
        m.doc.commit();
        if (k % 10 === 0) await sleep(1);
      }
    }
    await b.ctl.idle();
    await sleep(100);
    const e = engineOf(b, small);
    const whileOffline = e.pending;
    let entries = whileOffline;
    const oStart = performance.now();
    b.sync.setOnline(true);
    await until('the offline work synced', () => {
      entries = Math.max(entries, e.pending);
      return settled(b, small);
    }, 60_000);
    const offlineMs = performance.now() - oStart;

    const line = {
      edit_p50_ms: quantile(arrive, 0.5),
      edit_p95_ms: quantile(arrive, 0.95),
      join_ratio: joinMs / bareJoin,
      reconnect_ms: reconnectMs,
      offline_entries: entries,
      offline_docs: OFFLINE_PAGES + 1,
      offline_synced_ms: offlineMs,
    };
    console.log(JSON.stringify(line));
    console.log(`sync: ${EDITS} edits, a ${JOIN}-page join (${joinMs.toFixed(0)} ms, bare ${bareJoin.toFixed(0)} ms), a ${RECONNECT}-page reconnect left ${exported} entries; ${whileOffline} entries while offline`);
    report('sync', [
      { name: 'remote edit p50 (goal 45 ms)', value: line.edit_p50_ms, baseline: quantile(rtt, 0.5), baselineName: 'WebSocket round trip p50', goal: Math.round(45 / Math.max(quantile(rtt, 0.5), 0.01)) },
      { name: 'remote edit p95 (goal 100 ms)', value: line.edit_p95_ms, baseline: quantile(rtt, 0.95), baselineName: 'WebSocket round trip p95', goal: Math.round(100 / Math.max(quantile(rtt, 0.95), 0.01)) },
      { name: `join of ${JOIN} pages`, value: joinMs, baseline: bareJoin, baselineName: 'the same updates into a fresh notes core', goal: 1.5 },
      { name: `reconnect of ${RECONNECT} pages`, value: reconnectMs, baseline: 1000, baselineName: 'one second', goal: 1 },
      { name: `${OFFLINE_EDITS} offline edits over ${OFFLINE_PAGES} pages, then online`, value: offlineMs, baseline: 2000, baselineName: 'two seconds', goal: 1 },
    ]);
    for (const d of [a, b]) await shutDown(d);
  } finally {
    console.warn = warn;
    await echo.close();
    await relay.close();
  }
}, 3_600_000);
