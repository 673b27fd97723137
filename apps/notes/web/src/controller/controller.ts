import { translate } from '../i18n';
import { CoreError, unwrapReply } from '../bridge/errors';
import { decodeFrame, frameJson } from '../bridge/bytes';
import { ConvertCancelled } from '../bridge/converter';
import type { NotesBackend } from '../bridge/types';
import { joinRecords, type PersistEffect } from '../store/codec';
import { Persister } from '../store/persister';
import type { NotesStore } from '../store/types';
import { welcomeContent, welcomeNames } from '../shell/welcome';
import { BlobUrlCache } from '../editor/files';
import { backupFileName, exportFileName, importKind, isOneNotePackage } from './files';
import { copyPageExtras, setCheckedAt } from './pageDoc';
import { allPages, containsNode, findNode, indentTarget, pageList, paletteColor, sectionOf, sections } from './tree';
import {
  DEFAULT_SETTINGS, PURGE_HORIZON, READ_ONLY_REQUESTS, RECENT_LIMIT, SHARED_SHIP_DELAY, SHARE_EXEMPT_REQUESTS,
  TREE_REFRESH_MS, UI_YIELD_MS, WRITER_ROLES,
  type BlobUrls, type ControllerState, type DesktopHooks, type EditorHistory, type EditorJson, type EditorKit,
  type ImportFile, type ImportSummary, type KnownNotebook, type LaunchFiles, type MirrorHost, type NotebookSummary,
  type OpenNotebook, type OpenedPage, type PageHooks, type PageMirror, type RecentPage, type SyncHost,
  type SyncManagerLike, type TagDef, type TaskEntry, type TreeNode, type TreeOp,
} from './types';

type Req = Record<string, unknown> & { type: string };
type Reply = Record<string, unknown>;

const EMPTY = new Uint8Array(0);
const EMPTY_DOC: EditorJson = { type: 'doc', content: [] };
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function normalise(summary: NotebookSummary): NotebookSummary {
  return { ...summary, info: { ...summary.info, color: summary.info?.color ?? null } };
}

function initialState(): ControllerState {
  return {
    phase: 'loading', known: [], notebooks: [], notebook: null, section: null, page: null, opened: null, mirror: null,
    view: 'page', recycle: [], tags: {}, tasks: [], taskFilter: 'open', taskTag: null, panel: null, focus: null,
    find: null, created: null, readOnly: false, recent: [], settings: { ...DEFAULT_SETTINGS }, storage: 'unknown', warnings: [],
    error: null, canUndo: false, canRedo: false, busy: null, importResult: null, shares: {}, profile: null,
    device: null, joinRequests: [], shareNotice: {},
  };
}

/** "web-" and up to 8 base-36 digits of a random fraction. */
export function makeDeviceId(random: () => number = Math.random): string {
  const digits = random().toString(36).split('.')[1] ?? '';
  return 'web-' + digits.slice(0, 8);
}

export interface ControllerOptions {
  /** The page editor's mirror and binding; without one no page opens. */
  editor?: EditorKit | null;
  blobUrls?: (read: (notebook: string, id: string) => Promise<Uint8Array | undefined>) => BlobUrls;
  random?: () => number;
  /** The page's location, for links; none outside a page. */
  location?: { origin: string; pathname: string } | null;
  storageManager?: { persisted?(): Promise<boolean>; persist?(): Promise<boolean> } | null;
}

/** The front end's one holder of state and its one way to the notes engine. */
export class NotesController {
  private state: ControllerState = initialState();
  private readonly listeners = new Set<() => void>();
  private queue: Promise<unknown> = Promise.resolve();
  private genesis: Uint8Array | null = null;
  private host: MirrorHost | null = null;
  private editorHistory: EditorHistory | null = null;
  private treeOps: TreeOp[] = [];
  private treeRedo: TreeOp[] = [];
  private lastTextAt = 0;
  private undoneKinds: ('text' | 'tree')[] = [];
  private pageHooks: PageHooks | null = null;
  private pagePresence: unknown = null;
  private sync: SyncManagerLike | null = null;
  desktop: DesktopHooks | null = null;
  private legacyDevice = '';
  private cancelRequested = false;
  private unsubscribeLaunch: (() => void) | null = null;
  private readonly treeRefresh = new Map<string, ReturnType<typeof setTimeout>>();
  readonly persister: Persister;
  private readonly blobs: BlobUrls;
  private readonly kit: EditorKit | null;
  private readonly random: () => number;
  private readonly location: { origin: string; pathname: string } | null;
  private readonly storageManager: ControllerOptions['storageManager'];
  private busyBeforeLoading: ControllerState['busy'] | undefined = undefined;
  private metaWrites: Promise<void> = Promise.resolve();

  constructor(
    readonly backend: NotesBackend,
    readonly store: NotesStore,
    private readonly now: () => number = () => Date.now(),
    persister?: Persister,
    options: ControllerOptions = {},
  ) {
    this.persister = persister ?? new Persister(store);
    this.kit = options.editor ?? null;
    this.random = options.random ?? Math.random;
    this.location = options.location !== undefined ? options.location : typeof location !== 'undefined' ? location : null;
    this.storageManager = options.storageManager !== undefined ? options.storageManager : typeof navigator !== 'undefined' ? navigator.storage : null;
    const read = async (notebook: string, id: string) => (await this.store.getBlob(notebook, id)) ?? (await this.sync?.engineFor(notebook)?.fetchBlob(id)) ?? undefined;
    this.blobs = (options.blobUrls ?? ((r) => new BlobUrlCache(r)))(read);
    backend.converter.onLoading = (loading) => {
      if (loading) {
        this.busyBeforeLoading = this.state.busy;
        const before = this.state.busy;
        this.set({ busy: { label: translate('notes.convert.loading'), done: before?.done ?? 0, total: before?.total ?? 0 } });
      } else if (this.busyBeforeLoading !== undefined) {
        const back = this.busyBeforeLoading;
        this.busyBeforeLoading = undefined;
        this.set({ busy: back });
      }
    };
  }

  // ---- core ----

  getState = (): ControllerState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<ControllerState>): void {
    const next = { ...this.state, ...patch };
    next.canUndo = this.treeOps.length > 0 || !!this.editorHistory?.canUndo();
    next.canRedo = this.treeRedo.length > 0 || !!this.editorHistory?.canRedo();
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  refreshHistory(): void {
    const canUndo = this.treeOps.length > 0 || !!this.editorHistory?.canUndo();
    const canRedo = this.treeRedo.length > 0 || !!this.editorHistory?.canRedo();
    if (canUndo !== this.state.canUndo || canRedo !== this.state.canRedo) this.set({});
  }

  run<T>(op: () => Promise<T> | T): Promise<T | undefined> {
    const next = this.queue.then(op).catch((err) => {
      this.fail(err);
      return undefined;
    });
    this.queue = next;
    return next;
  }

  async call(request: Req, clock?: number): Promise<Reply> {
    if (this.state.readOnly && !READ_ONLY_REQUESTS.has(request.type)) throw new Error(translate('notes.lock.readOnly'));
    if (!READ_ONLY_REQUESTS.has(request.type) && !SHARE_EXEMPT_REQUESTS.has(request.type)) {
      const nb = typeof request.notebook === 'string' ? request.notebook : typeof request.docId === 'string' ? this.notebookOfDoc(request.docId) : null;
      if (nb && this.sharedReadOnly(nb)) throw new Error(translate('notes.share.readOnlyError'));
    }
    return unwrapReply<Reply>(await this.backend.dispatch({ ...request, now: clock ?? this.now() }));
  }

  /** Hands the engine's pending effects to the persister and the sharing manager. */
  async pump(): Promise<void> {
    const effects = await this.backend.takePersistEffects();
    if (this.state.readOnly) return;
    this.persister.enqueue(effects);
    if (this.sync && effects.length) this.forwardEffects(effects);
  }

  private forwardEffects(effects: PersistEffect[]): void {
    const by = new Map<string, { docs: Set<string>; blobs: Set<string> }>();
    for (const e of effects) {
      if (e.kind === 'delete') continue;
      let g = by.get(e.notebook);
      if (!g) by.set(e.notebook, (g = { docs: new Set(), blobs: new Set() }));
      (e.kind === 'blob' ? g.blobs : g.docs).add(e.doc);
    }
    for (const [nb, g] of by) this.sync!.changed(nb, [...g.docs], [...g.blobs]);
  }

  fail = (error: unknown): void => {
    const message =
      error instanceof CoreError
        ? translate('notes.error.core', { message: error.message })
        : error instanceof Error
          ? error.message
          : String(error);
    console.warn('Velkora Notes:', message);
    this.set({ error: message });
  };

  notify = (text: string): void => this.set({ error: text });
  dismissError = (): void => this.set({ error: null });

  /** Ships the open page's edits; a failure is left to the caller. */
  private async settleMirror(): Promise<void> {
    await this.state.mirror?.settle();
  }

  async idle(): Promise<void> {
    await this.queue;
    await this.settleMirror();
    await this.pump();
    await this.persister.flush();
    await this.metaWrites;
  }

  /** Drains the open page and pumps in one turn: what a page being hidden must not lose. */
  flushForHide(): Promise<void> {
    const mirror = this.state.mirror;
    const shipped = mirror ? mirror.settle().catch(() => {}) : Promise.resolve();
    return shipped.then(() => this.pump()).then(() => this.persister.flush()).catch(() => {});
  }

  /** Flushes on page hide and when the page becomes hidden, the open page's edits first. */
  installPageHooks(doc: Document, win: Window): () => void {
    return this.persister.installPageHooks(doc, win, () => this.flushForHide());
  }

  async goReadOnly(): Promise<void> {
    await this.settleMirror().catch(() => {});
    await this.pump().catch(() => {});
    await this.persister.flush().catch(() => {});
    this.set({ readOnly: true });
  }

  private async writeMeta(key: string, value: unknown): Promise<void> {
    if (this.state.readOnly) return;
    await this.store.setMeta(key, value);
  }

  /** Selection and recent pages are written behind the page switch; `idle` waits for them. */
  private writeMetaBehind(key: string, value: unknown): void {
    if (this.state.readOnly) return;
    this.metaWrites = this.metaWrites.then(() => this.store.setMeta(key, value)).catch((err) => this.fail(err));
  }

  async updateSettings(patch: Partial<ControllerState['settings']>): Promise<void> {
    const settings = { ...this.state.settings, ...patch };
    this.set({ settings });
    try {
      await this.writeMeta('settings', settings);
    } catch (err) {
      this.fail(err);
    }
  }

  linkBase(): string {
    if (this.desktop) return this.desktop.linkBase;
    return this.location ? this.location.origin + this.location.pathname : '';
  }

  pageLink(nodeId: string): string | null {
    const nb = this.openNotebook(this.state.notebook);
    const doc = nb ? findNode(nb.tree, nodeId)?.pageDoc : null;
    return doc ? this.linkBase() + '#page=' + doc : null;
  }

  // ---- start-up ----

  start(): Promise<void> {
    const done = this.run(() => this.startSteps());
    return done.then(() => {
      if (this.state.phase === 'loading') this.set({ phase: 'failed' });
      else if (this.state.phase === 'ready') this.watchLaunchFiles();
    });
  }

  private async startSteps(): Promise<void> {
    let device = (await this.store.getMeta('deviceId')) as string | undefined;
    if (typeof device !== 'string' || !device) {
      device = makeDeviceId(this.random);
      await this.store.setMeta('deviceId', device);
    }
    this.legacyDevice = device;
    let deviceId = device;
    if (this.sync) {
      await this.sync.init();
      if (this.sync.device) deviceId = this.sync.device;
      this.set({ profile: this.sync.profile, device: this.sync.device });
    }
    await this.call({ type: 'hello', deviceId });
    const [settings, known, recent] = await Promise.all([this.store.getMeta('settings'), this.store.getMeta('notebooks'), this.store.getMeta('recent')]);
    const knownList = Array.isArray(known) ? (known as KnownNotebook[]) : [];
    this.set({
      settings: { ...DEFAULT_SETTINGS, ...(settings && typeof settings === 'object' ? settings : {}) },
      known: knownList,
      recent: Array.isArray(recent) ? (recent as RecentPage[]) : [],
    });
    const warnings: unknown[] = [];
    const opened: OpenNotebook[] = [];
    for (const k of knownList) {
      if (!k.open) continue;
      try {
        const nb = await this.loadFromStore(k.id, warnings);
        if (nb) opened.push(nb);
      } catch (err) {
        this.fail(err);
      }
    }
    this.set({ notebooks: opened, warnings });
    if (knownList.length === 0) await this.createWelcome();
    else {
      const sel = (await this.store.getMeta('selection')) as { notebook?: string; section?: string; page?: string } | undefined;
      const show = opened.find((n) => n.summary.id === sel?.notebook) ?? opened[0];
      if (show) {
        const same = show.summary.id === sel?.notebook;
        await this.selectIn(show.summary.id, same ? (sel?.section ?? null) : null, same ? (sel?.page ?? null) : null);
      }
    }
    await this.pump();
    this.set({ phase: 'ready' });
    await this.requestPersistence();
    if (this.sync) {
      this.sync.startOpen((id) => this.hasOpen(id));
      this.refreshShares();
    }
  }

  private async loadFromStore(id: string, warnings: unknown[]): Promise<OpenNotebook | undefined> {
    const docs = await this.store.loadNotebook(id);
    if (this.store.takeWarnings) warnings.push(...this.store.takeWarnings());
    if (!docs.some((d) => d.doc === id)) return undefined;
    for (const d of docs) {
      const reply = unwrapReply<{ warnings?: unknown[] }>(await this.backend.loadDoc(id, d.doc, d.snapshot, d.log));
      if (reply?.warnings?.length) warnings.push(...reply.warnings);
    }
    const r = await this.call({ type: 'openNotebook', id });
    await this.loadTags(id);
    if (this.sync?.device) await this.rebind();
    return { summary: normalise(r.notebook as NotebookSummary), tree: r.tree as TreeNode[] };
  }

  private async requestPersistence(): Promise<void> {
    if (this.desktop) return this.set({ storage: 'persisted' });
    const sm = this.storageManager;
    if (!sm || typeof sm.persist !== 'function') return this.set({ storage: 'denied' });
    try {
      const ok = (typeof sm.persisted === 'function' && (await sm.persisted())) || (await sm.persist());
      this.set({ storage: ok ? 'persisted' : 'denied' });
    } catch {
      this.set({ storage: 'denied' });
    }
  }

  private async saveKnown(list: KnownNotebook[]): Promise<void> {
    this.set({ known: list });
    await this.writeMeta('notebooks', list);
  }

  private async addKnown(id: string, name: string, color: string | null): Promise<void> {
    const list = this.state.known.filter((k) => k.id !== id);
    list.push({ id, name, color, open: true, lastOpened: this.now() });
    await this.saveKnown(list);
    if (this.desktop) {
      await this.persister.flush();
      await this.desktop.touch(id, name).catch(() => {});
    }
  }

  private async saveSelection(): Promise<void> {
    const { notebook, section, page } = this.state;
    this.writeMetaBehind('selection', { notebook, section, page });
  }

  private async addRecent(entry: RecentPage): Promise<void> {
    const recent = [entry, ...this.state.recent.filter((r) => r.docId !== entry.docId)].slice(0, RECENT_LIMIT);
    this.set({ recent });
    this.writeMetaBehind('recent', recent);
  }

  clearLocalData(options: { deleteFolders?: boolean } = {}): Promise<void | undefined> {
    return this.run(async () => {
      this.set(await this.closePageState());
      for (const nb of this.state.notebooks) await this.call({ type: 'closeNotebook', id: nb.summary.id });
      await this.backend.takePersistEffects();
      await this.persister.flush();
      this.persister.discard();
      await this.metaWrites;
      await this.store.clearAll(options);
      this.blobs.clear();
      this.treeOps = [];
      this.treeRedo = [];
      this.undoneKinds = [];
      this.set({
        known: [], notebooks: [], notebook: null, section: null, page: null, recent: [], view: 'page', recycle: [],
        tags: {}, tasks: [], warnings: [], settings: { ...this.state.settings, persistHintDismissed: false },
      });
    });
  }

  // ---- helpers over state ----

  private openNotebook(id: string | null | undefined): OpenNotebook | undefined {
    return id ? this.state.notebooks.find((n) => n.summary.id === id) : undefined;
  }

  private hasOpen(id: string): boolean {
    return !!id && !!this.openNotebook(id);
  }

  private tree(id: string | null | undefined): TreeNode[] {
    return this.openNotebook(id)?.tree ?? [];
  }

  private async genesisBytes(): Promise<Uint8Array> {
    if (!this.genesis) this.genesis = await this.backend.pageGenesis();
    return this.genesis;
  }

  /** One host for every mirror: a reopened page's mirror finds there the edits of the last one still unsent. */
  private mirrorHost(): MirrorHost {
    if (this.host) return this.host;
    const self = this;
    this.host = {
      get genesis() {
        return self.genesis ?? EMPTY;
      },
      exportUpdates: (docId, vv) => this.backend.exportUpdates(docId, vv),
      importUpdates: async (docId, bytes) => {
        unwrapReply(await this.backend.importUpdates(docId, bytes));
        await this.pump();
      },
    };
    return this.host;
  }

  private editorKit(): EditorKit {
    if (!this.kit) throw new Error('the page editor is not part of this build');
    return this.kit;
  }

  /** A short-lived mirror of a page that is not open; closed again in every case. */
  private async withPage<T>(docId: string, use: (mirror: PageMirror) => Promise<T> | T): Promise<T> {
    const kit = this.editorKit();
    await this.genesisBytes();
    const r = await this.call({ type: 'openPage', docId });
    let mirror: PageMirror | null = null;
    try {
      mirror = await kit.openMirror(r.page as OpenedPage, this.mirrorHost());
      return await use(mirror);
    } finally {
      mirror?.dispose();
      await this.call({ type: 'closePage', docId }).catch(() => {});
    }
  }

  private readContent(docId: string): Promise<EditorJson> {
    return this.withPage(docId, (m) => this.editorKit().readContent(m.doc));
  }

  private writeContent(docId: string, json: EditorJson, extras?: (mirror: PageMirror) => void): Promise<void> {
    return this.withPage(docId, async (m) => {
      this.editorKit().writeContent(m.doc, json);
      extras?.(m);
      m.doc.commit();
      await m.settle();
    });
  }

  // ---- selection and pages ----

  private async selectIn(notebook: string, sectionId: string | null, pageId: string | null): Promise<void> {
    const tree = this.tree(notebook);
    const section = (sectionId ? findNode(tree, sectionId) : undefined) ?? (pageId ? sectionOf(tree, pageId) : undefined) ?? sections(tree)[0];
    const list = pageList(section);
    const page = list.find((e) => e.node.id === pageId)?.node ?? list[0]?.node;
    await this.openPageNode(notebook, section?.id ?? null, page ?? null);
  }

  private async openPageNode(notebook: string, sectionId: string | null, node: TreeNode | null): Promise<void> {
    const s = this.state;
    if (s.opened && node && s.page === node.id && s.notebook === notebook) {
      this.set({ section: sectionId, view: 'page' });
      return;
    }
    const closed = await this.closePageState();
    if (!node?.pageDoc) {
      this.set({ ...closed, notebook, section: sectionId, view: 'page' });
      await this.saveSelection();
      return;
    }
    if (!this.kit) {
      // Without the page editor the page is selected, not opened.
      this.set({ ...closed, notebook, section: sectionId, page: node.id, view: 'page' });
      await this.saveSelection();
      return;
    }
    const kit = this.kit;
    await this.genesisBytes();
    const r = await this.call({ type: 'openPage', docId: node.pageDoc });
    await this.pump();
    const opened = r.page as OpenedPage;
    const mirror = await kit.openMirror(opened, this.mirrorHost());
    if (this.sync?.isShared(notebook)) mirror.shipDelay = SHARED_SHIP_DELAY;
    mirror.onLocalUpdate = () => {
      this.lastTextAt = this.now();
      if (this.treeRedo.length || this.undoneKinds.length) {
        this.treeRedo = [];
        this.undoneKinds = [];
        this.refreshHistory();
      }
    };
    this.set({ notebook, section: sectionId, page: node.id, opened, mirror, view: 'page' });
    await this.saveSelection();
    await this.addRecent({ notebook, docId: node.pageDoc, title: node.title, at: this.now() });
  }

  private async closePageState(): Promise<Partial<ControllerState>> {
    const { mirror, opened } = this.state;
    if (mirror) {
      await mirror.settle().catch((err) => this.fail(err));
      mirror.dispose();
      this.editorHistory = null;
      this.lastTextAt = 0;
      this.undoneKinds = this.undoneKinds.filter((k) => k !== 'text');
    }
    if (opened) {
      try {
        await this.call({ type: 'closePage', docId: opened.docId });
        await this.pump();
      } catch {
        // a page can always be left
      }
    }
    return { mirror: null, opened: null, page: null };
  }

  selectNotebook(id: string) {
    return this.run(() => this.selectIn(id, null, null));
  }

  selectSection(id: string) {
    return this.run(() => (this.state.notebook ? this.selectIn(this.state.notebook, id, null) : undefined));
  }

  selectPage(nodeId: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      const tree = this.tree(nb);
      const node = findNode(tree, nodeId);
      if (node) await this.openPageNode(nb, sectionOf(tree, nodeId)?.id ?? null, node);
    });
  }

  openPageByDoc(docId: string): Promise<boolean> {
    return this.run(() => this.openByDoc(docId)).then((ok) => ok === true);
  }

  private async openByDoc(docId: string): Promise<boolean> {
    for (const nb of this.state.notebooks) {
      const node = allPages(nb.tree).find((p) => p.pageDoc === docId);
      if (node) {
        await this.openPageNode(nb.summary.id, sectionOf(nb.tree, node.id)?.id ?? null, node);
        return true;
      }
    }
    this.set({ error: translate('notes.error.pageNotFound') });
    return false;
  }

  private async recycleEntries(id: string): Promise<unknown[]> {
    return ((await this.call({ type: 'recycleBin', notebook: id })).entries as unknown[]) ?? [];
  }

  showRecycleBin(show: boolean) {
    return this.run(async () => {
      if (!show || !this.state.notebook) return this.set({ view: 'page', recycle: [] });
      this.set({ view: 'recycleBin', recycle: await this.recycleEntries(this.state.notebook) });
    });
  }

  // ---- notebooks ----

  private async refreshNotebook(id: string): Promise<void> {
    const list = (await this.call({ type: 'listNotebooks' })).notebooks as NotebookSummary[];
    const found = list?.find((n) => n.id === id);
    if (!found) return;
    const summary = normalise(found);
    const tree = (await this.call({ type: 'getTree', notebook: id })).tree as TreeNode[];
    const entry: OpenNotebook = { summary, tree };
    const notebooks = this.openNotebook(id) ? this.state.notebooks.map((n) => (n.summary.id === id ? entry : n)) : [...this.state.notebooks, entry];
    const known = this.state.known.find((k) => k.id === id);
    if (known && (known.name !== summary.info.name || known.color !== summary.info.color)) {
      await this.saveKnown(this.state.known.map((k) => (k.id === id ? { ...k, name: summary.info.name, color: summary.info.color } : k)));
    }
    if (!this.state.tags[id]) await this.loadTags(id);
    const patch: Partial<ControllerState> = {};
    if (this.state.view === 'recycleBin' && this.state.notebook === id) patch.recycle = await this.recycleEntries(id);
    if (this.state.notebook === id && this.state.page && !findNode(tree, this.state.page)) {
      const keep = this.state.section && findNode(tree, this.state.section) ? this.state.section : null;
      this.set({ ...(await this.closePageState()), ...patch, notebooks });
      await this.selectIn(id, keep, null);
      return;
    }
    if (this.state.notebook === id && this.state.section && !findNode(tree, this.state.section)) patch.section = null;
    this.set({ ...patch, notebooks });
  }

  private async edit<T>(notebook: string, change: () => Promise<T>): Promise<T> {
    const result = await change();
    this.treeOps.push({ notebook, at: this.now() });
    this.treeRedo = [];
    this.undoneKinds = [];
    await this.pump();
    await this.refreshNotebook(notebook);
    return result;
  }

  private async loadTags(id: string): Promise<void> {
    const tags = ((await this.call({ type: 'tags', notebook: id })).tags as TagDef[]) ?? [];
    this.set({ tags: { ...this.state.tags, [id]: tags } });
  }

  createNotebook(name: string) {
    return this.run(async () => {
      const r = await this.call({ type: 'createNotebook', name });
      const id = (r.notebook as NotebookSummary).id;
      const section = (await this.call({ type: 'createSection', notebook: id, title: translate('notes.newSection') })).id as string;
      await this.call({ type: 'setColor', notebook: id, node: section, color: paletteColor(0) });
      const page = (await this.call({ type: 'createPage', notebook: id, parent: section, title: '' })).page as { node: string };
      await this.pump();
      await this.addKnown(id, name, null);
      await this.refreshNotebook(id);
      await this.selectIn(id, section, page.node);
    });
  }

  renameNotebook(id: string, name: string) {
    return this.run(() => this.edit(id, () => this.call({ type: 'renameNotebook', notebook: id, name })));
  }

  setNotebookColor(id: string, color: string | null) {
    return this.run(() => this.edit(id, () => this.call({ type: 'setNotebookColor', notebook: id, ...(color ? { color } : {}) })));
  }

  closeNotebook(id: string) {
    return this.run(async () => {
      const wasSelected = this.state.notebook === id;
      if (wasSelected) this.set(await this.closePageState());
      await this.call({ type: 'closeNotebook', id });
      await this.pump();
      await this.persister.flush();
      this.sync?.close(id);
      this.treeOps = this.treeOps.filter((o) => o.notebook !== id);
      this.treeRedo = this.treeRedo.filter((o) => o.notebook !== id);
      await this.saveKnown(this.state.known.map((k) => (k.id === id ? { ...k, open: false } : k)));
      const notebooks = this.state.notebooks.filter((n) => n.summary.id !== id);
      this.set({ notebooks });
      if (!wasSelected) return;
      if (notebooks[0]) await this.selectIn(notebooks[0].summary.id, null, null);
      else this.set({ notebook: null, section: null, page: null });
    });
  }

  openKnown(id: string) {
    return this.run(() => this.openKnownSteps(id));
  }

  private async openKnownSteps(id: string): Promise<void> {
    if (!this.hasOpen(id)) {
      const warnings: unknown[] = [];
      const nb = await this.loadFromStore(id, warnings);
      if (!nb) throw new Error(translate('notes.error.notStored'));
      this.set({ notebooks: [...this.state.notebooks, nb], warnings: [...this.state.warnings, ...warnings] });
      await this.pump();
    }
    if (this.state.known.some((k) => k.id === id)) {
      await this.saveKnown(this.state.known.map((k) => (k.id === id ? { ...k, open: true, lastOpened: this.now() } : k)));
    }
    await this.selectIn(id, null, null);
    this.sync?.startOpen((x) => x === id);
  }

  openFolderNotebook(id: string, name: string) {
    if (!this.state.known.some((k) => k.id === id)) void this.run(() => this.addKnown(id, name, null));
    return this.openKnown(id);
  }

  // ---- structure ----

  createSection(title: string, parentGroupId?: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      const color = paletteColor(sections(this.tree(nb)).length);
      const id = await this.edit(nb, async () => {
        const sid = (await this.call({ type: 'createSection', notebook: nb, title, ...(parentGroupId ? { parent: parentGroupId } : {}) })).id as string;
        await this.call({ type: 'setColor', notebook: nb, node: sid, color });
        await this.call({ type: 'createPage', notebook: nb, parent: sid, title: '' });
        return sid;
      });
      await this.selectIn(nb, id, null);
    });
  }

  createGroup(title: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (nb) await this.edit(nb, () => this.call({ type: 'createGroup', notebook: nb, title }));
    });
  }

  createPage(options: { section?: string; sub?: boolean } = {}) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      const tree = this.tree(nb);
      let parent: string | undefined = options.section ?? this.state.section ?? undefined;
      let index: number | undefined;
      if (options.sub && this.state.page) {
        const list = pageList(sectionOf(tree, this.state.page));
        const me = list.find((e) => e.node.id === this.state.page);
        if (me && me.level < 2) parent = me.node.id;
        else if (me) {
          parent = me.parent;
          index = list.filter((e) => e.parent === me.parent && e.level === me.level).indexOf(me) + 1;
        }
      }
      parent ??= sections(tree)[0]?.id;
      if (!parent) throw new Error(translate('notes.error.noSection'));
      const p = parent;
      const created = await this.edit(nb, async () => (await this.call({ type: 'createPage', notebook: nb, parent: p, title: '', ...(index !== undefined ? { index } : {}) })).page as { node: string });
      const newTree = this.tree(nb);
      const node = findNode(newTree, created.node);
      if (node) {
        await this.openPageNode(nb, sectionOf(newTree, node.id)?.id ?? null, node);
        this.set({ created: node.id });
      }
    });
  }

  consumeCreated(): void {
    if (this.state.created) this.set({ created: null });
  }

  rename(nodeId: string, title: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      const node = findNode(this.tree(nb), nodeId);
      if (!nb || !node || node.title === title) return;
      await this.edit(nb, () => this.call({ type: 'rename', notebook: nb, node: nodeId, title }));
      if (this.state.page === nodeId) await this.state.mirror?.pull();
    });
  }

  setColor(nodeId: string, color: string | null) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (nb) await this.edit(nb, () => this.call({ type: 'setColor', notebook: nb, node: nodeId, ...(color ? { color } : {}) }));
    });
  }

  move(nodeId: string, parentId: string | null, index: number) {
    return this.run(() => this.moveSteps(nodeId, parentId, index));
  }

  private async moveSteps(nodeId: string, parentId: string | null, index: number): Promise<void> {
    const nb = this.state.notebook;
    if (!nb) return;
    const node = findNode(this.tree(nb), nodeId);
    const holdsOpen = !!node && !!this.state.page && containsNode(node, this.state.page);
    await this.edit(nb, () => this.call({ type: 'move', notebook: nb, node: nodeId, index, ...(parentId ? { parent: parentId } : {}) }));
    if (holdsOpen && this.state.page) {
      const s = sectionOf(this.tree(nb), this.state.page);
      if (s) this.set({ section: s.id });
    }
  }

  indentPage(pageId: string, outdent = false) {
    return this.run(async () => {
      const nb = this.state.notebook;
      const section = sectionOf(this.tree(nb), pageId);
      const target = section ? indentTarget(section, pageId, outdent) : null;
      if (target) await this.moveSteps(pageId, target.parent, target.index);
    });
  }

  movePageToNotebook(pageId: string, target: string, targetSection: string) {
    return this.run(async () => {
      const source = this.state.notebook;
      if (!source || target === source) return;
      const page = findNode(this.tree(source), pageId);
      if (!page) return;
      if (this.state.page && containsNode(page, this.state.page)) this.set(await this.closePageState());
      // The pictures are read from the store below.
      await this.settleMirror();
      await this.pump();
      await this.persister.flush();
      let first: string | null = null;
      await this.edit(target, async () => {
        const copy = async (node: TreeNode, parent: string) => {
          const made = (await this.call({ type: 'createPage', notebook: target, parent, title: node.title })).page as { node: string; docId: string };
          first ??= made.node;
          if (node.pageDoc) await this.copyPageContent(source, target, node.pageDoc, made.docId);
          for (const c of node.children ?? []) if (c.kind === 'page') await copy(c, made.node);
        };
        await copy(page, targetSection);
      });
      await this.edit(source, () => this.call({ type: 'delete', notebook: source, node: pageId }));
      await this.selectIn(target, targetSection, first);
    });
  }

  /** The content, canvas, ink and blobs of one page, into another notebook's new page. */
  private async copyPageContent(source: string, target: string, fromDoc: string, toDoc: string): Promise<void> {
    const src = (await this.call({ type: 'pageExportSource', docId: fromDoc })).source as { blobs?: string[] };
    for (const id of src?.blobs ?? []) {
      const bytes = await this.readBlobBytes(source, id);
      if (bytes) await this.backend.putBlob(target, bytes);
    }
    await this.withPage(fromDoc, async (m) => {
      const content = this.editorKit().readContent(m.doc);
      await this.writeContent(toDoc, content, (to) => copyPageExtras(m.doc as never, to.doc as never, this.editorKit().engine));
    });
  }

  private async readBlobBytes(notebook: string, id: string): Promise<Uint8Array | undefined> {
    return (await this.store.getBlob(notebook, id)) ?? (await this.sync?.engineFor(notebook)?.fetchBlob(id).catch(() => undefined)) ?? undefined;
  }

  deleteNode(nodeId: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      const tree = this.tree(nb);
      const node = findNode(tree, nodeId);
      if (!node) return;
      let next: TreeNode | null = null;
      if (node.kind === 'page') {
        const list = pageList(sectionOf(tree, nodeId));
        const at = list.findIndex((e) => e.node.id === nodeId);
        const level = list[at]?.level ?? 0;
        let j = at + 1;
        while (j < list.length && list[j].level > level) j++;
        next = list[j]?.node ?? (at > 0 ? list[at - 1].node : null);
      }
      let closed = false;
      if (this.state.page && containsNode(node, this.state.page)) {
        this.set(await this.closePageState());
        closed = true;
      }
      await this.edit(nb, () => this.call({ type: 'delete', notebook: nb, node: nodeId }));
      if (closed || node.kind !== 'page') {
        const section = node.kind === 'page' ? this.state.section : this.state.section === nodeId ? null : this.state.section;
        await this.selectIn(nb, section, next?.id ?? null);
      }
    });
  }

  restore(nodeId: string, to?: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (nb) await this.edit(nb, () => this.call({ type: 'restoreNode', notebook: nb, node: nodeId, ...(to ? { to } : {}) }));
    });
  }

  private async afterPurge(nb: string): Promise<void> {
    await this.pump();
    this.treeOps = this.treeOps.filter((o) => o.notebook !== nb);
    this.treeRedo = [];
    await this.refreshNotebook(nb);
    this.set({ recycle: await this.recycleEntries(nb) });
  }

  purgeNode(nodeId: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      await this.call({ type: 'purgeNode', notebook: nb, node: nodeId });
      await this.afterPurge(nb);
    });
  }

  emptyRecycleBin() {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      await this.call({ type: 'purge', notebook: nb }, this.now() + PURGE_HORIZON + 1);
      await this.afterPurge(nb);
    });
  }

  // ---- undo ----

  setEditorHistory(adapter: EditorHistory | null): void {
    this.editorHistory = adapter;
    this.refreshHistory();
  }

  undo() {
    return this.run(async () => {
      const last = this.treeOps[this.treeOps.length - 1];
      const ed = this.editorHistory;
      if (ed?.canUndo() && (!last || this.lastTextAt >= last.at)) {
        if (ed.undo()) this.undoneKinds.push('text');
        this.refreshHistory();
        return;
      }
      if (last) await this.structureUndo(last.notebook);
    });
  }

  redo() {
    return this.run(async () => {
      const ed = this.editorHistory;
      if (this.undoneKinds[this.undoneKinds.length - 1] === 'text' && ed?.canRedo()) {
        this.undoneKinds.pop();
        ed.redo();
      } else if (this.treeRedo.length) await this.structureRedo();
      else if (ed?.canRedo()) ed.redo();
      this.refreshHistory();
    });
  }

  undoStructure() {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (nb && this.treeOps.some((o) => o.notebook === nb)) await this.structureUndo(nb);
    });
  }

  redoStructure() {
    return this.run(async () => {
      if (this.treeRedo.length) await this.structureRedo();
    });
  }

  private async structureUndo(nb: string): Promise<void> {
    let i = this.treeOps.length - 1;
    while (i >= 0 && this.treeOps[i].notebook !== nb) i--;
    const [entry] = this.treeOps.splice(i, 1);
    await this.call({ type: 'undo', notebook: nb });
    this.treeRedo.push(entry);
    this.undoneKinds.push('tree');
    await this.pump();
    await this.refreshNotebook(nb);
  }

  private async structureRedo(): Promise<void> {
    const entry = this.treeRedo.pop()!;
    await this.call({ type: 'redo', notebook: entry.notebook });
    this.treeOps.push(entry);
    const i = this.undoneKinds.lastIndexOf('tree');
    if (i >= 0) this.undoneKinds.splice(i, 1);
    await this.pump();
    await this.refreshNotebook(entry.notebook);
  }

  // ---- tags and blobs ----

  tagDefs(notebook = this.state.notebook): TagDef[] {
    return (notebook && this.state.tags[notebook]) || [];
  }

  addTag(label: string, kind: string, icon?: string, color?: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return undefined;
      const id = (await this.call({ type: 'addTag', notebook: nb, label, kind, ...(icon ? { icon } : {}), ...(color ? { color } : {}) })).id as string;
      await this.pump();
      await this.loadTags(nb);
      return id;
    });
  }

  updateTag(id: string, patch: { label?: string; icon?: string; color?: string }) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return;
      await this.call({ type: 'updateTag', notebook: nb, id, ...patch });
      await this.pump();
      await this.loadTags(nb);
    });
  }

  storeBlob(bytes: Uint8Array, mime: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) throw new Error(translate('notes.error.noNotebook'));
      const id = await this.backend.putBlob(nb, bytes);
      this.blobs.remember(nb, id, bytes, mime);
      await this.pump();
      return id;
    });
  }

  async fileUrl(id: string, mime: string): Promise<string | null> {
    const nb = this.state.notebook;
    if (!nb) return null;
    await this.idle();
    const bytes = await this.store.getBlob(nb, id);
    return bytes ? URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime })) : null;
  }

  blobUrl(id: string): Promise<string | null> | null {
    const nb = this.state.notebook;
    return nb ? this.blobs.url(nb, id) : null;
  }

  // ---- welcome ----

  private async createWelcome(): Promise<void> {
    const names = welcomeNames();
    const r = await this.call({ type: 'createNotebook', name: names.notebook });
    const summary = normalise(r.notebook as NotebookSummary);
    const id = summary.id;
    const section = (await this.call({ type: 'createSection', notebook: id, title: names.section })).id as string;
    await this.call({ type: 'setColor', notebook: id, node: section, color: paletteColor(0) });
    const page = (await this.call({ type: 'createPage', notebook: id, parent: section, title: names.page })).page as { node: string; docId: string };
    if (this.kit) await this.writeContent(page.docId, welcomeContent() as EditorJson);
    await this.addKnown(id, summary.info.name, summary.info.color);
    await this.refreshNotebook(id);
    await this.selectIn(id, section, page.node);
  }

  // ---- import, export, paste, backups ----

  busy(label: string, done = 0, total = 0, cancellable = false): void {
    this.set({ busy: { label, done, total, ...(cancellable && this.backend.converter.cancellable ? { cancellable: true } : {}) } });
  }

  cancelBusy(): void {
    if (!this.state.busy?.cancellable) return;
    this.cancelRequested = true;
    this.backend.converter.cancel();
  }

  importFiles(files: ImportFile[]) {
    return this.run(() => this.importSteps(files));
  }

  private async importSteps(files: ImportFile[]): Promise<void> {
    const sum: ImportSummary = { files: [], notebooks: 0, sections: 0, pages: 0, images: 0, attachments: 0, open: null, cancelled: false };
    this.cancelRequested = false;
    try {
      for (let i = 0; i < files.length; i++) {
        if (this.cancelRequested) break;
        const file = files[i];
        this.busy(translate('notes.import.busy', { name: file.name }), i, files.length, true);
        await sleep(UI_YIELD_MS);
        try {
          const done = await this.importOne(file);
          for (const k of ['sections', 'pages', 'images', 'attachments'] as const) sum[k] += Number(done.stats?.[k] ?? 0);
          if (done.pkg) sum.notebooks++;
          sum.files.push({ name: file.name, warnings: done.warnings });
          sum.open ??= done.open;
        } catch (err) {
          if (err instanceof ConvertCancelled || this.cancelRequested) break;
          console.warn('Velkora Notes: import', file.name, err);
          sum.files.push({ name: file.name, warnings: [], error: this.messageOf(err) });
        }
      }
    } finally {
      this.set({ busy: null });
    }
    if (this.cancelRequested) {
      this.cancelRequested = false;
      if (sum.files.length === 0) return;
      sum.cancelled = true;
    }
    this.set({ importResult: sum });
  }

  private messageOf(err: unknown): string {
    return err instanceof Error ? err.message : String(err);
  }

  private async importOne(file: ImportFile) {
    if (this.state.readOnly) throw new Error(translate('notes.lock.readOnly'));
    const kind = importKind(file.name);
    if (!kind) throw new Error(translate('notes.import.unsupported'));
    const pkg = kind === 'oneNote' && isOneNotePackage(file.bytes);
    const nb = this.state.notebook;
    if (!nb && !pkg) throw new Error(translate('notes.error.noNotebook'));
    let parent: string | undefined;
    let context: unknown;
    if (kind !== 'oneNote') {
      const tree = this.tree(nb);
      const sel = findNode(tree, this.state.section);
      parent = (sel?.kind === 'section' ? sel : sections(tree)[0])?.id;
      if (!parent) throw new Error(translate('notes.error.noSection'));
      context = (await this.call({ type: 'importContext', notebook: nb! })).context;
    }
    const seed = Math.floor(this.random() * 2 ** 53);
    const frame = await this.backend.converter.importFile({ kind, fileName: file.name, seed, ...(context !== undefined ? { context } : {}) }, file.bytes);
    const plan = JSON.parse(frameJson(frame)) as { stats?: Record<string, number> };
    const type = { oneNote: 'importOneNote', markdown: 'importMarkdown', html: 'importHtml', docx: 'importDocx' }[kind];
    const request = { type, fileName: file.name, now: this.now(), ...(pkg ? {} : { notebook: nb }), ...(parent ? { parent } : {}) };
    await sleep(UI_YIELD_MS);
    const r = unwrapReply<Reply>(await this.backend.applyImport(request, frame));
    await this.pump();
    await this.persister.flush();
    const summary = normalise(r.notebook as NotebookSummary);
    if (pkg) await this.addKnown(summary.id, summary.info.name, summary.info.color);
    else {
      // One undo step takes the imported pages away again.
      this.treeOps.push({ notebook: summary.id, at: this.now() });
      this.treeRedo = [];
      this.undoneKinds = [];
    }
    await this.refreshNotebook(summary.id);
    await this.loadTags(summary.id);
    const pages = (r.pages as { node: string }[]) ?? [];
    return {
      stats: plan.stats,
      warnings: (r.warnings as unknown[]) ?? [],
      pkg,
      open: { notebook: summary.id, page: pages[0]?.node ?? null, kind: (pkg ? 'notebook' : kind === 'oneNote' ? 'section' : 'page') as 'notebook' | 'section' | 'page' },
    };
  }

  openImported(): void {
    const target = this.state.importResult?.open;
    this.set({ importResult: null });
    if (target) void this.run(() => this.selectIn(target.notebook, null, target.page));
  }

  dismissImportResult(): void {
    this.set({ importResult: null });
  }

  exportTo(format: 'md' | 'html' | 'docx', target: { section?: string; page?: string } = {}) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) throw new Error(translate('notes.error.noNotebook'));
      this.busy(translate('notes.export.busy'), 0, 0, true);
      this.cancelRequested = false;
      try {
        await this.settleMirror();
        await this.pump();
        await this.persister.flush();
        let source: { title?: string; blobs?: string[] };
        if (target.section) source = (await this.call({ type: 'sectionExportSource', notebook: nb, section: target.section })).source as typeof source;
        else {
          const node = findNode(this.tree(nb), target.page ?? this.state.page);
          if (!node?.pageDoc) throw new Error(translate('notes.print.noPage'));
          source = (await this.call({ type: 'pageExportSource', docId: node.pageDoc })).source as typeof source;
        }
        const records: Uint8Array[] = [];
        for (const id of source.blobs ?? []) {
          const bytes = await this.readBlobBytes(nb, id);
          if (bytes) records.push(bytes);
        }
        await sleep(UI_YIELD_MS);
        let bytes: Uint8Array;
        try {
          bytes = await this.backend.converter.exportFile(format, source, joinRecords(records));
        } catch (err) {
          if (err instanceof ConvertCancelled || this.cancelRequested) return;
          throw err;
        }
        if (this.cancelRequested) return;
        await this.backend.saveFile(exportFileName(source.title ?? '', format, !!target.section), bytes);
      } finally {
        this.cancelRequested = false;
        this.set({ busy: null });
      }
    });
  }

  pasteHtml(html: string) {
    return this.run(async () => {
      const nb = this.state.notebook;
      if (!nb) return null;
      const context = (await this.call({ type: 'importContext', notebook: nb })).context;
      const frame = decodeFrame(await this.backend.converter.pasteHtml(html, context));
      for (const bytes of frame.blobs) {
        const id = await this.backend.putBlob(nb, bytes);
        this.blobs.remember(nb, id, bytes);
      }
      await this.pump();
      return JSON.parse(frame.json) as { content: EditorJson; warnings: unknown[] };
    });
  }

  exportBackup(notebook = this.state.notebook) {
    return this.run(() => this.backupSteps(notebook));
  }

  private async backupSteps(notebook: string | null): Promise<{ name: string; bytes: Uint8Array }> {
    if (!notebook) throw new Error(translate('notes.error.noNotebook'));
    await this.settleMirror();
    await this.pump();
    await this.persister.flush();
    const blobs = await this.store.blobs(notebook);
    // Pictures the store has not fetched yet from the share.
    const have = new Set(await Promise.all(blobs.map((b) => this.backend.blobId(b))));
    const ids = ((await this.call({ type: 'referencedBlobs', notebook }).catch(() => ({ ids: [] }))).ids as string[]) ?? [];
    const engine = this.sync?.engineFor(notebook);
    if (engine) {
      for (const id of ids) {
        if (have.has(id)) continue;
        const bytes = await engine.fetchBlob(id).catch(() => undefined);
        if (bytes) blobs.push(bytes);
      }
    }
    const bytes = await this.backend.exportBackup(notebook, blobs);
    await this.pump();
    const name = this.openNotebook(notebook)?.summary.info.name;
    return { name: backupFileName(name), bytes };
  }

  async downloadBackup(notebook = this.state.notebook): Promise<void> {
    const backup = await this.exportBackup(notebook);
    if (!backup) return;
    try {
      await this.backend.saveFile(backup.name, backup.bytes);
    } catch (err) {
      this.fail(err);
    }
  }

  importBackup(bytes: Uint8Array) {
    return this.run(() => this.restoreSteps(bytes));
  }

  private async restoreSteps(bytes: Uint8Array): Promise<void> {
    if (this.state.readOnly) throw new Error(translate('notes.lock.readOnly'));
    let r: Reply;
    try {
      r = unwrapReply<Reply>(await this.backend.importBackup(bytes));
    } catch (err) {
      if (err instanceof CoreError && err.code === 'notebook_open') throw new Error(translate('notes.error.alreadyOpen'));
      throw err;
    }
    await this.pump();
    await this.persister.flush();
    const summary = normalise(r.notebook as NotebookSummary);
    const entry: OpenNotebook = { summary, tree: r.tree as TreeNode[] };
    this.set({
      notebooks: [...this.state.notebooks.filter((n) => n.summary.id !== summary.id), entry],
      warnings: [...this.state.warnings, ...((r.warnings as unknown[]) ?? [])],
    });
    await this.loadTags(summary.id);
    await this.addKnown(summary.id, summary.info.name, summary.info.color);
    await this.selectIn(summary.id, null, null);
  }

  async openBackupFile(): Promise<void> {
    try {
      const file = await this.backend.openFile();
      if (file) await this.importBackup(file.bytes);
    } catch (err) {
      this.fail(err);
    }
  }

  private launchFiles(): LaunchFiles | null {
    const lf = (this.backend as { launchFiles?: LaunchFiles }).launchFiles;
    return lf && typeof lf.take === 'function' ? lf : null;
  }

  watchLaunchFiles(): void {
    const lf = this.launchFiles();
    if (!lf || this.unsubscribeLaunch) return;
    this.unsubscribeLaunch = lf.subscribe(() => void this.openLaunchFiles());
    void this.openLaunchFiles();
  }

  async openLaunchFiles(): Promise<void> {
    const lf = this.launchFiles();
    if (!lf) return;
    try {
      const batch = await lf.take();
      const messages = [...(batch.unsupported.length ? [translate('launch.unsupported', { names: batch.unsupported.join(', ') })] : []), ...batch.failed];
      if (messages.length) this.fail(messages.join('\n'));
      const backups = batch.files.filter((f) => /\.vnotes$/i.test(f.name));
      const others = batch.files.filter((f) => !/\.vnotes$/i.test(f.name));
      const runs = backups.map((f) => this.importBackup(f.bytes));
      if (others.length) runs.push(this.importFiles(others));
      await Promise.all(runs);
    } catch (err) {
      this.fail(err);
    }
  }

  // ---- search, tasks, history ----

  async search(query: string, notebook?: string, limit = 50): Promise<unknown[]> {
    if (!query.trim()) return [];
    try {
      const reply = unwrapReply<Reply>(await this.backend.dispatch({ type: 'search', query, limit, ...(notebook ? { notebook } : {}) }));
      return (reply.hits as unknown[]) ?? [];
    } catch (err) {
      this.fail(err);
      return [];
    }
  }

  async openHit(hit: { docId: string }, query: string): Promise<void> {
    if (await this.openPageByDoc(hit.docId)) this.set({ find: { docId: hit.docId, query, at: this.now() } });
  }

  requestFind(query = ''): void {
    const opened = this.state.opened;
    if (opened) this.set({ view: 'page', find: { docId: opened.docId, query, at: this.now() } });
  }

  consumeFind(): void {
    if (this.state.find) this.set({ find: null });
  }

  private async taskList(): Promise<TaskEntry[]> {
    return ((await this.call({ type: 'tasks', filter: 'all' })).tasks as TaskEntry[]) ?? [];
  }

  showTasks(show = true) {
    return this.run(async () => {
      if (!show) return this.set({ view: 'page' });
      await this.settleMirror();
      this.set({ view: 'tasks', tasks: await this.taskList() });
    });
  }

  setTaskFilter(filter: string, tag: string | null = this.state.taskTag): void {
    this.set({ taskFilter: filter, taskTag: tag });
  }

  refreshTasks() {
    return this.run(async () => {
      if (this.state.view === 'tasks') this.set({ tasks: await this.taskList() });
    });
  }

  setTaskChecked(task: TaskEntry, checked: boolean) {
    return this.run(async () => {
      if (this.state.readOnly) throw new Error(translate('notes.lock.readOnly'));
      if (this.sharedReadOnly(task.notebookId)) throw new Error(translate('notes.share.readOnlyError'));
      const gone = () => new Error(translate('notes.tasks.gone'));
      const mirror = this.state.mirror;
      if (mirror && mirror.docId === task.docId) {
        let ok: boolean;
        if (this.pageHooks) ok = this.pageHooks.setChecked(task.path, checked);
        else {
          ok = setCheckedAt(mirror.doc.getMap('doc'), task.path, checked, this.editorKit().engine);
          if (ok) mirror.doc.commit('notes:task');
        }
        if (!ok) throw gone();
        await mirror.settle();
      } else {
        await this.withPage(task.docId, async (m) => {
          if (!setCheckedAt(m.doc.getMap('doc'), task.path, checked, this.editorKit().engine)) throw gone();
          m.doc.commit('notes:task');
          await m.settle();
        });
      }
      await this.pump();
      if (this.state.view === 'tasks') this.set({ tasks: await this.taskList() });
    });
  }

  async openTask(task: TaskEntry): Promise<void> {
    if (await this.openPageByDoc(task.docId)) this.set({ view: 'page', focus: { docId: task.docId, path: task.path, at: this.now() } });
  }

  consumeFocus(): void {
    if (this.state.focus) this.set({ focus: null });
  }

  setPageHooks(hooks: PageHooks | null): void {
    this.pageHooks = hooks;
  }

  async backlinks(pageDocId: string): Promise<unknown[]> {
    try {
      await this.settleMirror();
      return (unwrapReply<Reply>(await this.backend.dispatch({ type: 'backlinks', pageId: pageDocId })).pages as unknown[]) ?? [];
    } catch {
      return [];
    }
  }

  pageTitle(docId: string): string | null {
    for (const nb of this.state.notebooks) {
      const p = allPages(nb.tree).find((n) => n.pageDoc === docId);
      if (p) return p.title;
    }
    return null;
  }

  showPanel(name: string | null): void {
    this.set({ panel: name === this.state.panel ? null : name });
  }

  async history(docId: string): Promise<unknown[]> {
    await this.settleMirror();
    const entries = ((await this.call({ type: 'history', docId })).entries as unknown[]) ?? [];
    return [...entries].reverse();
  }

  async preview(docId: string, frontiers: unknown): Promise<unknown> {
    return (await this.call({ type: 'checkoutPreview', docId, frontiers })).preview;
  }

  restoreVersion(docId: string, frontiers: unknown) {
    return this.run(async () => {
      await this.settleMirror();
      await this.call({ type: 'restore', docId, frontiers });
      await this.pump();
      if (this.state.mirror?.docId === docId) await this.state.mirror.pull();
    });
  }

  pageContent(docId: string) {
    return this.run(async () => {
      const m = this.state.mirror;
      if (m && m.docId === docId) return this.editorKit().readContent(m.doc);
      return this.readContent(docId);
    }).then((json) => json ?? EMPTY_DOC);
  }

  // ---- sharing ----

  attachSync(manager: SyncManagerLike): void {
    this.sync = manager;
    manager.callbacks = {
      onChange: () => this.refreshShares(),
      onJoinRequest: (localId, join) => {
        if (this.state.joinRequests.some((r) => r.join.inviteId === join.inviteId)) return;
        this.set({ joinRequests: [...this.state.joinRequests, { localId, join }] });
      },
      onAdopted: () => this.refreshShares(),
      onRemoved: (localId) => {
        this.set({ shareNotice: { ...this.state.shareNotice, [localId]: 'removed' } });
        this.refreshShares();
      },
      onStopped: (localId, wasOwner) => {
        if (wasOwner) this.notify(translate('notes.share.stopped.owner'));
        else if (localId) this.set({ shareNotice: { ...this.state.shareNotice, [localId]: 'stopped' } });
        this.refreshShares();
      },
    };
  }

  private refreshShares(): void {
    const s = this.sync;
    if (!s) return;
    const opened = this.state.opened;
    if (opened && this.state.mirror && s.isShared(opened.notebookId)) this.state.mirror.shipDelay = SHARED_SHIP_DELAY;
    this.set({ shares: s.views(), profile: s.profile, device: s.device });
  }

  syncHost(): SyncHost {
    return {
      localDocs: (nb) => {
        const open = this.openNotebook(nb);
        return open ? [nb, ...allPages(open.tree).map((p) => p.pageDoc).filter((d): d is string => !!d)] : [];
      },
      priorityDocs: (nb) => (this.state.opened && this.state.opened.notebookId === nb ? [this.state.opened.docId] : []),
      hasNotebook: (nb) => this.hasOpen(nb),
      versionVector: (doc) => this.backend.versionVector(doc),
      exportSince: (doc, vv) => this.backend.exportUpdates(doc, vv),
      exportChunks: (doc, vv, max) => this.backend.exportUpdateChunks(doc, vv, max),
      importRemote: (nb, doc, bytes, isNotebookDoc) => this.importRemote(nb, doc, bytes, isNotebookDoc),
      adoptNotebook: (nb, updates) => this.run(() => this.adopt(nb, updates)).then(() => undefined),
      readBlob: async (nb, id) => {
        await this.persister.flush();
        return this.store.getBlob(nb, id);
      },
      blobIds: async (nb) => {
        try {
          return ((await this.call({ type: 'referencedBlobs', notebook: nb })).ids as string[]) ?? [];
        } catch {
          return [];
        }
      },
      storeBlob: async (nb, id, bytes) => {
        this.persister.enqueue([{ kind: 'blob', notebook: nb, doc: id, bytes }]);
        await this.persister.flush();
      },
      displayName: () => this.sync?.profile?.name ?? '',
    };
  }

  private async importRemote(nb: string, doc: string, bytes: Uint8Array, isNotebookDoc: boolean): Promise<void> {
    await this.backend.importRemote(nb, doc, bytes);
    await this.pump();
    if (isNotebookDoc) {
      if (!this.treeRefresh.has(nb)) {
        this.treeRefresh.set(
          nb,
          setTimeout(() => {
            this.treeRefresh.delete(nb);
            void this.run(async () => {
              if (!this.hasOpen(nb)) return;
              await this.refreshNotebook(nb);
              await this.loadTags(nb);
            });
          }, TREE_REFRESH_MS),
        );
      }
    } else if (this.state.mirror?.docId === doc) await this.state.mirror.pull();
  }

  private async adopt(nb: string, updates: Uint8Array[]): Promise<void> {
    if (this.hasOpen(nb)) return;
    unwrapReply(await this.backend.loadDoc(nb, nb, EMPTY, joinRecords(updates)));
    // Loading queues no writes: the joined notebook's document is stored
    // here, or a restart would find nothing of it.
    this.persister.enqueue(updates.map((bytes) => ({ kind: 'append' as const, notebook: nb, doc: nb, bytes })));
    const r = await this.call({ type: 'openNotebook', id: nb });
    await this.loadTags(nb);
    const summary = normalise(r.notebook as NotebookSummary);
    this.set({ notebooks: [...this.state.notebooks, { summary, tree: r.tree as TreeNode[] }] });
    await this.addKnown(nb, summary.info.name, summary.info.color);
    await this.pump();
    await this.selectIn(nb, null, null);
  }

  /** True when this build has a sharing manager. */
  sharingAvailable(): boolean {
    return this.sync !== null;
  }

  share(notebook = this.state.notebook) {
    return notebook ? (this.state.shares[notebook] ?? null) : null;
  }

  sharedReadOnly(notebook = this.state.notebook): boolean {
    if (!notebook) return false;
    if (this.state.shareNotice[notebook] === 'removed') return true;
    const v = this.state.shares[notebook];
    if (!v) return false;
    return v.phase === 'removed' || (!!v.role && !WRITER_ROLES.has(v.role));
  }

  notebookOfDoc(docId: string): string | null {
    if (this.state.opened?.docId === docId) return this.state.opened.notebookId;
    for (const nb of this.state.notebooks) if (allPages(nb.tree).some((p) => p.pageDoc === docId)) return nb.summary.id;
    return null;
  }

  nameOf(deviceId: string | null | undefined): string | null {
    if (!deviceId) return null;
    if (deviceId === this.state.device || deviceId === this.legacyDevice) return this.state.profile?.name || translate('notes.share.you');
    for (const v of Object.values(this.state.shares)) if (v.names && deviceId in v.names) return v.names[deviceId];
    return null;
  }

  private async ensureSharingDevice(): Promise<void> {
    const s = this.sync;
    if (!s) throw new Error(translate('notes.share.unavailable'));
    if (s.device) return;
    await s.ensureDevice();
    await this.rebind();
    this.set({ device: s.device });
  }

  private async rebind(): Promise<void> {
    const to = this.sync?.device;
    if (!to) return;
    await this.backend.rebindDevice(this.legacyDevice || to, to);
    await this.pump();
  }

  setDisplayName(name: string) {
    return this.run(async () => {
      await this.sync?.setProfile(name);
      this.refreshShares();
    });
  }

  shareNotebook(notebook = this.state.notebook) {
    return this.run(async () => {
      const s = this.sync;
      if (!notebook || !s) return;
      if (!s.profile?.name) throw new Error(translate('notes.share.nameFirst'));
      await this.settleMirror();
      await this.ensureSharingDevice();
      await this.pump();
      await this.persister.flush();
      await s.share(notebook);
      this.refreshShares();
    });
  }

  async createInvite(role: string, notebook = this.state.notebook): Promise<string | null> {
    const engine = notebook ? this.sync?.engineFor(notebook) : null;
    if (!engine) return null;
    try {
      const { fragment } = await engine.invite(role);
      const name = this.state.profile?.name;
      return this.linkBase() + '#i=' + fragment + (name ? '&n=' + encodeURIComponent(name) : '');
    } catch (err) {
      this.fail(err);
      return null;
    }
  }

  private async onEngine(notebook: string, act: (e: NonNullable<ReturnType<SyncManagerLike['engineFor']>>) => Promise<void>): Promise<void> {
    const engine = this.sync?.engineFor(notebook);
    if (!engine) return;
    try {
      await act(engine);
    } catch (err) {
      this.fail(err);
    }
  }

  private dropJoin(inviteId: string): void {
    this.set({ joinRequests: this.state.joinRequests.filter((r) => r.join.inviteId !== inviteId) });
  }

  async admitJoin(notebook: string, inviteId: string): Promise<void> {
    await this.onEngine(notebook, (e) => e.admit(inviteId));
    this.dropJoin(inviteId);
  }

  async declineJoin(notebook: string, inviteId: string): Promise<void> {
    await this.onEngine(notebook, (e) => e.decline(inviteId));
    this.dropJoin(inviteId);
  }

  removeMember(notebook: string, deviceId: string): Promise<void> {
    return this.onEngine(notebook, (e) => e.removeDevice(deviceId));
  }

  setMemberRole(notebook: string, deviceId: string, role: string): Promise<void> {
    return this.onEngine(notebook, (e) => e.setRole(deviceId, role));
  }

  async stopSharing(notebook = this.state.notebook): Promise<void> {
    if (!notebook || !this.sync) return;
    try {
      if (!(await this.sync.stopSharing(notebook))) throw new Error(translate('notes.share.offline'));
    } catch (err) {
      this.fail(err);
    }
  }

  joinFromHash(hash: string): boolean {
    const m = /^#i=([A-Za-z0-9_-]+)(?:&n=([^&]*))?/.exec(hash);
    const s = this.sync;
    if (!m || !s) return false;
    let inviter = '';
    try {
      inviter = m[2] ? decodeURIComponent(m[2]) : '';
    } catch {
      inviter = '';
    }
    void this.run(async () => {
      await this.ensureSharingDevice();
      await s.join(m[1], inviter);
      this.refreshShares();
    });
    return true;
  }

  async forgetShare(notebook: string): Promise<void> {
    try {
      await this.sync?.forget(notebook);
    } catch (err) {
      this.fail(err);
    }
    this.refreshShares();
  }

  dismissShareNotice(notebook: string): void {
    const rest = { ...this.state.shareNotice };
    delete rest[notebook];
    this.set({ shareNotice: rest });
  }

  setPresence(presence: unknown): void {
    this.pagePresence = presence;
    const opened = this.state.opened;
    if (opened) this.sync?.engineFor(opened.notebookId)?.setPresence(opened.docId, presence);
  }

  /** The desktop's close request: everything written, then "close_now" in every case. */
  async handleCloseRequest(closeNow: () => Promise<unknown>): Promise<void> {
    try {
      // Ship first: a long import in the queue must not hold back what was just typed.
      await this.settleMirror().catch(() => {});
      await this.pump().catch(() => {});
      await this.persister.flush().catch(() => {});
      await this.idle();
      if (this.sync) await Promise.all(this.sync.engines().map((e) => e.persistNow()));
    } catch (err) {
      console.warn('Velkora Notes: closing:', err);
    } finally {
      await closeNow().catch(() => {});
    }
  }
}
