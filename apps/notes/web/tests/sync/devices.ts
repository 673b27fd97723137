// Devices for the sync runs under node: each a controller over its own
// notes core and memory store, with a sharing manager whose sockets go to
// the loopback relay.
import { SyncCrypto, SyncManager, engineVersions, type EngineVersionApi } from '../../src/sync';
import { controllerLink } from '../../src/sync/controllerLink';
import { MemoryNotesStore } from '../../src/store/memory';
import type { TreeNode } from '../../src/controller';
import { relaySocket } from '../relay/relay.mjs';
import { unwrapReply } from '../../src/bridge/errors';
import { appendBlock, mavo, rig, texts, type Rig } from '../controller/fixture';

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Waits for a condition with real timers; throws with `what` after `ms`. */
export async function until(what: string, pred: () => boolean | Promise<boolean>, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(15);
  }
}

export interface Device extends Rig {
  name: string;
  sync: SyncManager;
  url: string;
}

/** A device over the store (a fresh one by default), started with sharing attached. */
export async function device(name: string, url: string, store = new MemoryNotesStore()): Promise<Device> {
  const r = await rig({ store, t: Date.now() });
  const sync = new SyncManager({
    crypto: new SyncCrypto(r.core),
    store: r.store,
    host: r.ctl.syncHost(),
    socket: () => relaySocket(url),
    versions: engineVersions((await mavo()) as unknown as EngineVersionApi),
  });
  r.ctl.attachSync(controllerLink(sync));
  await r.ctl.start();
  await r.ctl.idle();
  return { ...r, name, sync, url };
}

/** Writes what the device holds and stops its engines, as closing the page does. */
export async function shutDown(d: Device): Promise<void> {
  await d.ctl.idle();
  await d.persister.flush();
  for (const e of [...d.sync.engines.values()]) await e.stop();
}

/** The same device started again from what it stored. */
export async function restart(d: Device): Promise<Device> {
  await shutDown(d);
  return device(d.name, d.url, d.store);
}

export async function share(owner: Device): Promise<string> {
  await owner.ctl.setDisplayName(owner.name);
  await owner.ctl.shareNotebook();
  const nb = owner.ctl.getState().notebook!;
  await until(`${owner.name} synced`, () => owner.ctl.share(nb)?.phase === 'synced');
  return nb;
}

/** An invitation from the owner, accepted by the device and admitted from the owner's requests. */
export async function join(owner: Device, d: Device, nb: string, role: string): Promise<void> {
  await owner.ctl.idle();
  const link = await owner.ctl.createInvite(role, nb);
  if (!link) throw new Error('no invitation link');
  await d.ctl.setDisplayName(d.name);
  if (!d.ctl.joinFromHash(link.slice(link.indexOf('#')))) throw new Error('not an invitation');
  await until(`${d.name}'s join request`, () => owner.ctl.getState().joinRequests.length > 0);
  const req = owner.ctl.getState().joinRequests[0];
  await owner.ctl.admitJoin(nb, req.join.inviteId);
  await until(`${d.name} adopted the notebook`, () => d.ctl.getState().notebooks.some((n) => n.summary.id === nb));
}

/** Appends a paragraph to the page open on the device. */
export async function type(d: Device, text: string): Promise<void> {
  const m = d.ctl.getState().mirror;
  if (!m) throw new Error(`${d.name} has no open page`);
  await appendBlock(m.doc, 'paragraph', { text });
}

function pagesOf(nodes: TreeNode[]): TreeNode[] {
  return nodes.flatMap((n) => [...(n.kind === 'page' ? [n] : []), ...pagesOf(n.children)]);
}
const shape = (nodes: TreeNode[]): unknown => nodes.map((n) => [n.id, n.kind, n.title, n.pageDoc ?? null, shape(n.children)]);

/** What a device holds of a shared notebook: its tree, every page's texts and every document's version. */
export async function contents(d: Device, nb: string): Promise<{ tree: unknown; pages: Record<string, string[]>; versions: Record<string, [string, number][]> }> {
  await d.ctl.idle();
  const open = d.ctl.getState().notebooks.find((n) => n.summary.id === nb);
  if (!open) return { tree: null, pages: {}, versions: {} };
  const api = (await mavo()) as unknown as EngineVersionApi;
  const codec = engineVersions(api);
  const pages: Record<string, string[]> = {};
  const versions: Record<string, [string, number][]> = {};
  for (const p of pagesOf(open.tree)) {
    if (!p.pageDoc) continue;
    pages[p.pageDoc] = texts(await d.ctl.pageContent(p.pageDoc));
  }
  for (const doc of [nb, ...Object.keys(pages)]) versions[doc] = [...codec.decode(await d.backend.versionVector(doc))].sort();
  return { tree: shape(open.tree), pages, versions };
}

type M = Awaited<ReturnType<typeof mavo>>;
const EMPTY = new Uint8Array();

/** A new notebook of n pages on the device, each with `paragraphs` paragraphs of about 360 characters. */
export async function bigNotebook(d: Device, n: number, paragraphs: number): Promise<string> {
  const m = await mavo();
  await d.ctl.createNotebook('Big');
  const nb = d.ctl.getState().notebook!;
  const be = d.backend;
  const call = async (req: Record<string, unknown>) => unwrapReply<Record<string, unknown>>(await be.dispatch({ ...req, now: Date.now() }));
  const text = 'A line of notes with some words in it, as people write them. '.repeat(6);
  const genesis = await be.pageGenesis();
  for (let made = 0, s = 0; made < n; s++) {
    const section = (await call({ type: 'createSection', notebook: nb, title: `Section ${s}` })).id as string;
    for (let i = 0; i < 100 && made < n; i++, made++) {
      const page = (await call({ type: 'createPage', notebook: nb, parent: section, title: `Page ${made}` })).page as { docId: string };
      const opened = (await call({ type: 'openPage', docId: page.docId })).page as { mirrorPeer: string };
      const doc = new m.MavoDoc();
      doc.setPeerId(String(opened.mirrorPeer));
      doc.import(await be.exportUpdates(page.docId, EMPTY));
      if (doc.getMap('doc').size === 0) doc.import(genesis);
      const list = doc.getMap('doc').get('children') as InstanceType<M['MavoList']>;
      for (let k = 0; k < paragraphs; k++) {
        const p = list.pushContainer(new m.MavoMap());
        p.set('nodeName', 'paragraph');
        p.setContainer('children', new m.MavoList()).pushContainer(new m.MavoText()).insert(0, text);
      }
      doc.commit();
      unwrapReply(await be.importUpdates(page.docId, doc.export({ mode: 'update' })));
      doc.free();
      await call({ type: 'closePage', docId: page.docId });
      if (made % 200 === 0) await d.ctl.pump();
    }
  }
  await d.ctl.pump();
  // A structure edit brings the new pages into the controller's tree.
  await d.ctl.renameNotebook(nb, 'Big notebook');
  await d.ctl.selectNotebook(nb);
  await d.ctl.idle();
  return nb;
}

