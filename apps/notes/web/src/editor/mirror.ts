// The open page's replica: opened from the host's updates, local changes
// shipped back in small batches, the host's own changes pulled in.
import { mavoApi, type Mavo } from './mavo';
import { isList, isMap } from './layout';

export const TEXT_ORIGIN = 'notes:text';
export const DEFAULT_SHIP_DELAY = 40;
const RETRY_FIRST_MS = 1000;
const RETRY_MAX_MS = 30_000;

/** The "openPage" reply as far as the mirror uses it. */
export interface OpenedPage {
  docId: string;
  mirrorPeer: string | number | bigint;
  mergeIntervalSecs: number;
  [key: string]: unknown;
}

export interface MirrorHost {
  genesis: Uint8Array;
  exportUpdates(docId: string, versionVector: Uint8Array): Promise<Uint8Array>;
  importUpdates(docId: string, updates: Uint8Array): Promise<void>;
}

export interface MirrorOptions {
  /** Told once per streak of failed ships. */
  onShipError?: (error: unknown) => void;
}

/** Holds remote changes back while an input-method composition runs. */
export class CompositionGate {
  composing: () => boolean = () => false;
  private held: (() => void)[] = [];
  private detachFn: (() => void) | null = null;

  get pending(): number {
    return this.held.length;
  }

  run(task: () => void): void {
    if (this.composing() || this.held.length) this.held.push(task);
    else task();
  }

  flush(): void {
    while (this.held.length && !this.composing()) this.held.shift()!();
  }

  attach(element: EventTarget, composing: () => boolean): () => void {
    this.detachFn?.();
    this.composing = composing;
    const onEnd = () => setTimeout(() => this.flush(), 0);
    element.addEventListener('compositionend', onEnd);
    const detach = () => {
      element.removeEventListener('compositionend', onEnd);
      if (this.detachFn === detach) this.detachFn = null;
      this.composing = () => false;
      this.flush();
    };
    this.detachFn = detach;
    return detach;
  }
}

/** Gives every text block a text container (a peer or a fresh block may come without one). */
export function ensureText(map: Mavo.MavoMap): boolean {
  const list = map.get('children');
  if (!isList(list)) return false;
  const name = map.get('nodeName');
  if (name === 'paragraph' || name === 'heading' || name === 'codeBlock') {
    if (list.length) return false;
    list.insertContainer(0, new (mavoApi().MavoText)());
    return true;
  }
  let changed = false;
  for (let i = 0; i < list.length; i++) {
    const c = list.get(i);
    if (isMap(c) && ensureText(c)) changed = true;
  }
  return changed;
}

/**
 * Disposed mirrors whose edits have not landed yet, per host and page. Every
 * replica of a page edits under the host's one mirror peer, so a new mirror of
 * the same page must take these edits over: opened beside them it would number
 * its own changes like the unsent ones, and the host would keep only one.
 */
const unlanded = new WeakMap<MirrorHost, Map<string, PageMirror>>();
const unlandedKey = (page: OpenedPage) => `${String(page.mirrorPeer)}\n${page.docId}`;

export class PageMirror {
  readonly doc: Mavo.MavoDoc;
  readonly undo: Mavo.UndoManager;
  readonly ime = new CompositionGate();
  shipDelay = DEFAULT_SHIP_DELAY;
  onLocalUpdate: (() => void) | null = null;
  private outbox: Uint8Array[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryDelay = RETRY_FIRST_MS;
  /** What was handed to the host, and what it accepted. */
  private shipped: Mavo.VersionVector;
  private accepted: Mavo.VersionVector;
  private shipping: Promise<void> = Promise.resolve();
  /** Imports handed to the chain whose answer has not come yet. */
  private inFlight = 0;
  private generation = 0;
  private failure: { error: unknown } | null = null;
  private disposed = false;
  /** Set once a newer mirror of the page took the unsent edits over. */
  private retired = false;
  private unsubs: (() => void)[] = [];

  static async open(page: OpenedPage, host: MirrorHost, options: MirrorOptions = {}): Promise<PageMirror> {
    return new PageMirror(page, await host.exportUpdates(page.docId, new Uint8Array()), host, options);
  }

  constructor(readonly page: OpenedPage, bytes: Uint8Array, readonly host: MirrorHost, readonly options: MirrorOptions = {}) {
    const api = mavoApi();
    this.doc = new api.MavoDoc();
    this.doc.setPeerId(typeof page.mirrorPeer === 'number' ? BigInt(page.mirrorPeer) : page.mirrorPeer);
    this.doc.setRecordTimestamp(true);
    this.doc.setChangeMergeInterval(page.mergeIntervalSecs);
    if (bytes.length) this.doc.import(bytes);
    this.accepted = this.doc.oplogVersion();
    const carried = unlanded.get(host)?.get(unlandedKey(page))?.retire();
    if (carried?.length) this.doc.import(carried);
    if (this.doc.getMap('doc').size === 0) {
      this.doc.import(host.genesis);
      this.ship(host.genesis);
    }
    this.unsubs.push(this.doc.subscribeLocalUpdates((u) => {
      this.ship(u);
      this.onLocalUpdate?.();
    }));
    this.unsubs.push(this.doc.subscribe((batch) => this.fixTextBlocks(batch)));
    this.undo = new api.UndoManager(this.doc, { mergeInterval: 1000, maxUndoSteps: 500, excludeOriginPrefixes: ['sys:init'] });
    this.shipped = this.doc.oplogVersion();
    if (carried?.length) {
      // The previous mirror's unsent edits are ours to ship now.
      this.shipped = this.accepted;
      this.ship(carried);
    }
  }

  /** Hands the edits the host has not accepted to a newer mirror of the page and stops sending. */
  private retire(): Uint8Array {
    this.retired = true;
    this.forget();
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.timer = this.retryTimer = null;
    this.outbox = [];
    this.failure = null;
    return this.doc.export({ mode: 'update', from: this.accepted });
  }

  private forget(): void {
    const open = unlanded.get(this.host);
    const key = unlandedKey(this.page);
    if (open?.get(key) === this) open.delete(key);
  }

  get docId(): string {
    return this.page.docId;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** Whether some local change has not been accepted by the host yet. */
  get unsent(): boolean {
    return this.outbox.length > 0 || this.failure !== null || this.inFlight > 0;
  }

  private ship(bytes: Uint8Array): void {
    this.outbox.push(bytes);
    if (!this.timer) this.timer = setTimeout(() => this.drain(), this.shipDelay);
  }

  drain(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const resend = this.failure !== null;
    if (!this.outbox.length && !resend) return;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const queued = this.outbox;
    this.outbox = [];
    const bytes = queued.length === 1 && !resend ? queued[0] : this.doc.export({ mode: 'update', from: this.shipped });
    const target = this.doc.oplogVersion();
    this.shipped = target;
    const gen = this.generation;
    this.inFlight++;
    this.shipping = this.shipping.then(async () => {
      // A failure earlier in the chain sends everything again from the accepted version.
      if (gen !== this.generation) {
        this.inFlight--;
        return;
      }
      try {
        await this.host.importUpdates(this.page.docId, bytes);
        this.inFlight--;
        this.accepted = target;
        if (gen === this.generation) {
          this.failure = null;
          this.retryDelay = RETRY_FIRST_MS;
          if (this.disposed && !this.unsent) this.forget();
        }
      } catch (error) {
        this.inFlight--;
        // A newer mirror of the page sends these edits now.
        if (this.retired) return;
        this.generation++;
        this.shipped = this.accepted;
        if (!this.failure) this.options.onShipError?.(error);
        this.failure = { error };
        this.scheduleRetry();
      }
    });
  }

  private scheduleRetry(): void {
    if (this.retired) return;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.drain();
    }, delay);
  }

  /** Resolves once the host holds every local change; rejects while some could not be sent. */
  async settle(): Promise<void> {
    for (;;) {
      this.drain();
      const chain = this.shipping;
      await chain;
      if (this.failure) throw this.failure.error;
      if (!this.outbox.length && chain === this.shipping) return;
    }
  }

  async pull(): Promise<void> {
    if (this.disposed) return;
    const bytes = await this.host.exportUpdates(this.page.docId, this.doc.oplogVersion().encode());
    if (this.disposed || !bytes.length) return;
    await new Promise<void>((resolve, reject) => {
      this.ime.run(() => {
        try {
          if (!this.disposed) this.doc.import(bytes);
          resolve();
        } catch (e) {
          reject(e);
        }
      });
    });
  }

  dispose(): void {
    if (this.disposed) return;
    this.drain();
    this.disposed = true;
    for (const u of this.unsubs) u();
    this.unsubs = [];
    if (this.unsent) {
      const open = unlanded.get(this.host) ?? new Map<string, PageMirror>();
      unlanded.set(this.host, open);
      open.set(unlandedKey(this.page), this);
    }
  }

  private at(path: (string | number)[]): Mavo.MavoMap | null {
    let c: unknown = this.doc.getMap(String(path[0]));
    for (const key of path.slice(1)) {
      if (isMap(c)) c = c.get(String(key));
      else if (isList(c) && typeof key === 'number') c = c.get(key);
      else return null;
    }
    return isMap(c) ? c : null;
  }

  private fixTextBlocks(batch: Mavo.EventBatch): void {
    if (this.disposed || batch.by !== 'local' || batch.origin === TEXT_ORIGIN) return;
    const maps: Mavo.MavoMap[] = [];
    for (const e of batch.events) {
      if (e.diff.type !== 'list') continue;
      for (const d of e.diff.diff) {
        if ('insert' in d) for (const v of d.insert) if (isMap(v)) maps.push(v);
        // A block whose last text container went.
        if ('delete' in d && e.path[e.path.length - 1] === 'children') {
          const owner = this.at(e.path.slice(0, -1));
          const name = owner?.get('nodeName');
          if (owner && (name === 'paragraph' || name === 'heading' || name === 'codeBlock')) maps.push(owner);
        }
      }
    }
    if (!maps.length) return;
    queueMicrotask(() => {
      if (this.disposed) return;
      let changed = false;
      for (const m of maps) if (m.isAttached() && !m.isDeleted() && ensureText(m)) changed = true;
      if (changed) this.doc.commit(TEXT_ORIGIN);
    });
  }
}

