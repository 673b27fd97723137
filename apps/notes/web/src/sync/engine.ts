import { joinRecords, splitRecords } from '../store/codec';
import type { Role, SyncCrypto, SyncEvent, SyncStatus, JoinRecord, InviteCreated, MemberStatus } from './crypto';

/** The relay doc id of a notebook's own document. */
export const NOTEBOOK_DOC = '0'.repeat(32);

const BACKOFF_MS = [500, 1000, 2000, 4000, 8000, 15000, 30000];
const BUCKET = 40;
const SEND_FLOOR_MS = 5;
const HEARTBEAT_MS = 5000;
const RESUBSCRIBE_MS = 1000;
const SAVE_DEBOUNCE_MS = 200;
const FLUSH_DEBOUNCE_MS = 30;
export const CHUNK_BYTES = 524288;
const COMPACT_AFTER = 500;
const PRESENCE_MIN_MS = 100;
const PRESENCE_REFRESH_MS = 10000;
const LIVENESS_MS = 30000;
const BLOB_WAIT_MS = 30000;
const OPEN = 1;

export const canWrite = (role: Role | null | undefined): boolean => role === 'owner' || role === 'coOwner' || role === 'edit';
export const canManage = (role: Role | null | undefined): boolean => role === 'owner' || role === 'coOwner';

export interface OutboxEntry {
  tag: number;
  kind: 'update' | 'snapshot' | 'blob' | 'members' | 'join';
  env: Uint8Array;
  doc?: string;
  sha?: string;
  covers?: number;
  genesis?: true;
}

/** What an engine keeps across restarts. */
export interface SyncState {
  localId: string;
  markers: Record<string, number>;
  known: Record<string, [string, number][]>;
  snapshots: Record<string, number>;
  outbox: OutboxEntry[];
  sentBlobs: string[];
  requested: boolean;
  removed: boolean;
  nextTag: number;
}

export function freshState(localId: string): SyncState {
  return { localId, markers: {}, known: {}, snapshots: {}, outbox: [], sentBlobs: [], requested: false, removed: false, nextTag: 1 };
}

export type Phase = 'connecting' | 'waiting' | 'syncing' | 'synced' | 'offline' | 'error' | 'removed' | 'stopped';

export interface PeerPresence {
  device: string;
  page: string | null;
  cursor: Uint8Array | null;
  at: number;
}

export interface EngineListener {
  status?(): void;
  presence?(): void;
  joinRequest?(join: JoinRecord): void;
  adopted?(localId: string): void;
  removed?(): void;
  stopped?(): void;
}

/** What the engine asks of the notes controller. */
export interface SyncHost {
  hasNotebook(notebook: string): boolean;
  localDocs(notebook: string): string[];
  priorityDocs(notebook: string): string[];
  importRemote(notebook: string, doc: string, bytes: Uint8Array, isNotebookDoc: boolean): Promise<unknown>;
  adoptNotebook(notebook: string, updates: Uint8Array[]): Promise<unknown>;
  versionVector(doc: string): Promise<Uint8Array>;
  exportChunks(doc: string, versionVector: Uint8Array, maxBytes: number): Promise<Uint8Array[]>;
  exportSince(doc: string, versionVector: Uint8Array): Promise<Uint8Array>;
  readBlob(notebook: string, id: string): Promise<Uint8Array | null | undefined>;
  storeBlob(notebook: string, id: string, bytes: Uint8Array): Promise<unknown>;
  blobIds(notebook: string): Promise<string[]>;
  displayName(): string;
}

/** The engine's version vectors: peer id (decimal text) to counter. */
export interface VersionCodec {
  decode(bytes: Uint8Array): Map<string, number>;
  encode(vector: Map<string, number>): Uint8Array;
  /** The version at the end of an update blob, read without checking its checksum. */
  endOf(update: Uint8Array): Map<string, number>;
}

/** The socket the engine drives: the parts of a WebSocket it uses. */
export interface RelaySocket {
  binaryType: string;
  readonly readyState: number;
  onopen: ((e: unknown) => void) | null;
  onclose: ((e: unknown) => void) | null;
  onerror: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  send(data: Uint8Array): void;
  close(): void;
}

export interface EngineOptions {
  notebook: string;
  crypto: SyncCrypto;
  state: SyncState;
  host: SyncHost;
  socket: () => RelaySocket;
  save: (state: SyncState, book: Uint8Array) => Promise<unknown>;
  versions: VersionCodec;
  listener?: EngineListener;
  now?: () => number;
}

type Timer = ReturnType<typeof setTimeout>;
type Waiter = (bytes: Uint8Array | undefined) => void;

function maxInto(into: Map<string, number>, from: Map<string, number>): void {
  for (const [p, c] of from) if (c > (into.get(p) ?? 0)) into.set(p, c);
}

function bytesOf(data: unknown): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array();
}

/** Keeps one shared notebook in step with the relay. */
export class SyncEngine {
  readonly notebook: string;
  readonly state: SyncState;
  phase: Phase;
  error: string | null = null;
  status: SyncStatus;
  peers = new Map<string, PeerPresence>();

  private readonly crypto: SyncCrypto;
  private readonly host: SyncHost;
  private readonly openSocket: () => RelaySocket;
  private readonly save: EngineOptions['save'];
  private readonly versions: VersionCodec;
  private readonly listener: EngineListener;
  private readonly now: () => number;

  private ws: RelaySocket | null = null;
  private attempt = 0;
  private retry: Timer | null = null;
  private closed = true;
  private member = false;
  private subscribedDocs = new Set<string>();
  private catchingUp = new Set<string>();
  private relayDocs: string[] = [];
  private needKey = new Map<string, number>();
  private buffered: { doc: string; local: string; bytes: Uint8Array; notebookDoc: boolean }[] = [];
  private sentOnThisSocket = new Set<number>();
  private sendQueue: Uint8Array[] = [];
  private sendTokens = BUCKET;
  private sendAt = 0;
  private sendTimer: Timer | null = null;
  private resubscribeTimer: Timer | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private saveTimer: Timer | null = null;
  private chain: Promise<void> = Promise.resolve();
  // Documents whose import failed on this socket: their markers stay put.
  private failedHere = new Set<string>();
  // Deliveries that failed on an earlier socket; failing again they are passed over.
  private failedBefore = new Set<string>();

  private dirty = new Set<string>();
  private dirtyBlobs = new Set<string>();
  private flushTimer: Timer | null = null;
  private lastFlush = -Infinity;
  private compacting = new Set<string>();
  private blobWaiters = new Map<string, Waiter[]>();
  private presence: { page: string | null; cursor: Uint8Array | null } = { page: null, cursor: null };
  private presenceTimer: Timer | null = null;
  private presenceSent = -Infinity;

  constructor(o: EngineOptions) {
    this.notebook = o.notebook;
    this.crypto = o.crypto;
    this.state = o.state;
    this.host = o.host;
    this.openSocket = o.socket;
    this.save = o.save;
    this.versions = o.versions;
    this.listener = o.listener ?? {};
    this.now = o.now ?? (() => Date.now());
    this.phase = this.state.removed ? 'removed' : 'connecting';
    this.status = this.readStatus() ?? { notebook: this.notebook, localId: this.state.localId, member: false, joining: false, requested: false, inviteRole: null };
  }

  get localId(): string {
    return this.state.localId;
  }
  get role(): Role | null {
    return 'role' in this.status ? this.status.role : null;
  }
  get pending(): number {
    return this.state.outbox.length;
  }

  // ---- life ----

  start(): void {
    this.closed = false;
    if (this.state.removed) {
      this.setPhase('removed');
      return;
    }
    this.heartbeat ??= setInterval(() => this.tick(), HEARTBEAT_MS);
    this.connect();
  }

  async stop(): Promise<void> {
    this.closed = true;
    this.cancelTimers();
    this.sendQueue = [];
    this.dropSocket();
    await this.persistNow();
  }

  setOnline(online: boolean): void {
    if (this.closed || this.state.removed) return;
    if (online) {
      if (this.ws) return;
      if (this.retry) clearTimeout(this.retry);
      this.retry = null;
      this.attempt = 0;
      this.connect();
    } else {
      this.dropSocket();
      this.member = false;
      this.setPhase('offline');
    }
  }

  private cancelTimers(): void {
    for (const t of [this.retry, this.sendTimer, this.resubscribeTimer, this.flushTimer, this.presenceTimer]) if (t) clearTimeout(t);
    this.retry = this.sendTimer = this.resubscribeTimer = this.flushTimer = this.presenceTimer = null;
    if (this.heartbeat) clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  /** Closes the socket with its handlers detached, so its close changes nothing. */
  private dropSocket(): void {
    const ws = this.ws;
    this.ws = null;
    if (!ws) return;
    ws.onopen = ws.onclose = ws.onerror = ws.onmessage = null;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }

  // ---- the socket ----

  private connect(): void {
    if (this.closed || this.ws) return;
    let ws: RelaySocket;
    try {
      ws = this.openSocket();
    } catch {
      this.scheduleReconnect();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.subscribedDocs.clear();
    this.catchingUp.clear();
    this.sentOnThisSocket.clear();
    this.failedHere.clear();
    this.sendQueue = [];
    this.sendTokens = BUCKET;
    this.sendAt = this.now();
    this.member = false;
    if (this.phase !== 'offline') this.setPhase('connecting');
    ws.onmessage = (e) => this.onFrame(bytesOf(e.data));
    ws.onerror = () => {};
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.member = false;
      if (this.closed || this.phase === 'removed' || this.phase === 'stopped') return;
      this.setPhase('offline');
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.closed || this.retry) return;
    const delay = BACKOFF_MS[Math.min(this.attempt, BACKOFF_MS.length - 1)];
    this.attempt += 1;
    this.retry = setTimeout(() => {
      this.retry = null;
      this.connect();
    }, delay);
  }

  private isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === OPEN;
  }

  private send(frame: Uint8Array): boolean {
    if (!this.isOpen()) return false;
    this.sendQueue.push(frame);
    this.drainSends();
    return true;
  }

  private drainSends(): void {
    const t = this.now();
    this.sendTokens = Math.min(BUCKET, this.sendTokens + (BUCKET * (t - this.sendAt)) / 1000);
    this.sendAt = t;
    if (!this.isOpen()) {
      this.sendQueue = [];
      return;
    }
    while (this.sendQueue.length > 0 && this.sendTokens >= 1) {
      this.ws!.send(this.sendQueue.shift()!);
      this.sendTokens -= 1;
    }
    if (this.sendQueue.length > 0 && !this.sendTimer) {
      const wait = Math.max(SEND_FLOOR_MS, Math.ceil(((1 - this.sendTokens) / BUCKET) * 1000));
      this.sendTimer = setTimeout(() => {
        this.sendTimer = null;
        this.drainSends();
      }, wait);
    }
  }

  private nowSecs(): number {
    return Math.floor(this.now() / 1000);
  }

  // ---- the serial queue and saving ----

  private enqueue(task: () => Promise<void> | void): Promise<void> {
    this.chain = this.chain.then(task).catch((err) => console.error('Velkora Notes sync:', err));
    return this.chain;
  }

  /** Waits for the queued work; for callers that must see its effects. */
  idle(): Promise<void> {
    return this.chain;
  }

  private persist(): void {
    if (this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.persistNow();
    }, SAVE_DEBOUNCE_MS);
  }

  async persistNow(): Promise<void> {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    let book: Uint8Array;
    try {
      book = this.crypto.bookSave(this.notebook);
    } catch {
      return;
    }
    try {
      await this.save(structuredClone(this.state), book);
    } catch (err) {
      console.warn('Velkora Notes sync: save failed', err);
    }
  }

  // ---- phase and status ----

  private readStatus(): SyncStatus | null {
    try {
      return this.crypto.status(this.notebook);
    } catch {
      return null;
    }
  }

  private refreshStatus(): void {
    this.status = this.readStatus() ?? this.status;
    this.persist();
    this.listener.status?.();
  }

  private setPhase(phase: Phase, error: string | null = this.error): void {
    if (phase === this.phase && error === this.error) return;
    this.phase = phase;
    this.error = error;
    this.listener.status?.();
  }

  private refreshPhase(): void {
    if (this.phase === 'removed' || this.phase === 'stopped') return;
    if (!this.ws) return this.setPhase('offline');
    if (!this.member) return this.setPhase(this.status.member ? 'connecting' : 'waiting');
    if (this.error) return this.setPhase('error');
    this.setPhase(this.catchingUp.size > 0 || this.state.outbox.length > 0 ? 'syncing' : 'synced');
  }

  // ---- subscriptions ----

  private relayId(local: string): string {
    return local === this.state.localId ? NOTEBOOK_DOC : this.crypto.docId(this.notebook, local);
  }

  private localOf(doc: string): string | null {
    if (doc === NOTEBOOK_DOC) return this.state.localId;
    for (const local of this.host.localDocs(this.state.localId)) if (this.relayId(local) === doc) return local;
    return null;
  }

  private subscribeDocs(docs: string[]): void {
    const fresh = [...new Set(docs)].filter((d) => !this.subscribedDocs.has(d));
    if (fresh.length === 0 || !this.ws) return;
    for (const d of fresh) {
      this.subscribedDocs.add(d);
      this.catchingUp.add(d);
    }
    this.send(this.crypto.subscribe(this.notebook, fresh.map((d) => [d, this.state.markers[d] ?? 0])));
  }

  private subscribeFirst(): void {
    const docs = [NOTEBOOK_DOC];
    if (this.host.hasNotebook(this.state.localId)) docs.push(...this.host.priorityDocs(this.state.localId).map((d) => this.relayId(d)));
    this.subscribeDocs(docs);
  }

  private subscribeRest(): void {
    const L = this.state.localId;
    if (!this.host.hasNotebook(L)) return;
    const pages = this.host.localDocs(L).filter((d) => d !== L).map((d) => this.relayId(d));
    this.subscribeDocs([...this.relayDocs, ...pages]);
  }

  private resubscribeLater(): void {
    if (this.resubscribeTimer) return;
    this.resubscribeTimer = setTimeout(() => {
      this.resubscribeTimer = null;
      if (!this.ws || !this.member) return;
      const docs = [...this.catchingUp];
      for (const d of docs) this.subscribedDocs.delete(d);
      this.subscribeDocs(docs);
    }, RESUBSCRIBE_MS);
  }

  private resync(): void {
    if (!('hasKey' in this.status) || !this.status.hasKey || this.needKey.size === 0 || !this.ws) return;
    const pairs: [string, number][] = [];
    for (const [doc, seq] of this.needKey) {
      this.state.markers[doc] = Math.min(this.state.markers[doc] ?? 0, seq);
      this.catchingUp.add(doc);
      this.subscribedDocs.add(doc);
      pairs.push([doc, this.state.markers[doc]]);
    }
    this.send(this.crypto.subscribe(this.notebook, pairs));
    this.needKey.clear();
    this.persist();
    this.refreshPhase();
  }

  // ---- receiving ----

  private onFrame(bytes: Uint8Array): void {
    const ev = this.crypto.handle(this.notebook, bytes, this.nowSecs());
    const payload = ev.type === 'deliver' || ev.type === 'blob' || ev.type === 'presence' ? this.crypto.takePayload() : null;
    switch (ev.type) {
      case 'challenge':
        this.attempt = 0;
        this.status = this.readStatus() ?? this.status;
        for (const e of this.state.outbox) if (e.genesis) this.sendEntry(e);
        if (this.status.member) this.subscribeFirst();
        else this.send(this.crypto.subscribe(this.notebook, []));
        this.refreshPhase();
        break;
      case 'pending':
        this.member = false;
        if ('joining' in this.status && this.status.joining && !this.state.requested) this.sendJoinRequest();
        this.setPhase('waiting');
        break;
      case 'admitted':
        this.subscribeFirst();
        break;
      case 'subscribed':
        this.onSubscribed(ev.docs, ev.newJoins);
        break;
      case 'revoked':
        this.onRemoved();
        break;
      case 'deleted':
        this.onStopped();
        break;
      case 'deliver':
        this.onDeliver(ev, payload!);
        break;
      case 'caughtUp':
        void this.enqueue(async () => {
          if (!this.failedHere.has(ev.doc)) this.state.markers[ev.doc] = Math.max(this.state.markers[ev.doc] ?? 0, ev.last);
          if (ev.doc === NOTEBOOK_DOC && !this.host.hasNotebook(this.state.localId)) await this.adopt();
          this.catchingUp.delete(ev.doc);
          if (ev.doc === NOTEBOOK_DOC) this.subscribeRest();
          this.persist();
          this.refreshPhase();
        });
        break;
      case 'presence':
        this.onPresence(ev.author, payload!);
        break;
      case 'members':
        this.refreshStatus();
        if (!this.status.member && 'removed' in this.status && this.status.removed) this.onRemoved();
        break;
      case 'keys':
        this.refreshStatus();
        this.reencryptQueued();
        void this.enqueue(() => this.resync());
        break;
      case 'joinRequest':
        this.refreshStatus();
        this.listener.joinRequest?.(ev.join);
        break;
      case 'blob':
        void this.enqueue(async () => {
          await this.host.storeBlob(this.state.localId, ev.sha, payload!);
          if (!this.state.sentBlobs.includes(ev.sha)) this.state.sentBlobs.push(ev.sha);
          this.resolveBlob(ev.sha, payload!);
        });
        break;
      case 'blobMissing':
        for (const sha of [...this.blobWaiters.keys()]) {
          let doc: string | null = null;
          try {
            doc = this.crypto.blobDocId(this.notebook, sha);
          } catch {
            // no key yet: it cannot be this blob
          }
          if (doc === ev.blob) this.resolveBlob(sha, undefined);
        }
        break;
      case 'accepted':
        this.onAccepted(ev.tag, ev.seq);
        break;
      case 'rejected':
        this.onRejected(ev.tag, ev.code);
        break;
      case 'error':
        if (ev.code === 'NotFound') this.onStopped();
        else if (ev.code === 'BadSignature' || ev.code === 'Internal') this.setPhase('error', ev.code);
        else if (ev.code === 'RateLimited') this.resubscribeLater();
        break;
      case 'dropped':
        if (ev.doc !== undefined && ev.seq !== undefined && (ev.reason.includes('no key for epoch') || ev.reason.includes('no notebook key'))) {
          this.needKey.set(ev.doc, Math.min(this.needKey.get(ev.doc) ?? Infinity, ev.seq - 1));
        } else {
          console.warn('Velkora Notes sync: dropped an envelope', ev.reason);
        }
        break;
      case 'invalid':
        console.warn('Velkora Notes sync: invalid relay message', ev.reason);
        if (ev.reason.includes('do not extend')) this.setPhase('error', 'MemberList');
        break;
      case 'ignored':
        break;
    }
  }

  private sendJoinRequest(): void {
    const env = this.crypto.joinRequest(this.notebook, this.host.displayName(), this.nowSecs());
    const tag = this.takeTag();
    this.state.outbox = this.state.outbox.filter((e) => e.kind !== 'join');
    this.state.outbox.push({ tag, kind: 'join', env });
    this.send(this.crypto.publish(tag, env));
    this.persist();
  }

  private onSubscribed(docs: [string, number][], newJoins: JoinRecord[]): void {
    const wasMember = this.member;
    this.member = true;
    this.attempt = 0;
    this.relayDocs = docs.map(([d]) => d);
    const before = this.status;
    this.status = this.readStatus() ?? this.status;
    if (!this.status.member) {
      this.member = false;
      if ('removed' in this.status && this.status.removed) this.onRemoved();
      return;
    }
    if (this.error !== 'QuotaExceeded' && this.error !== 'TooManyRequests') this.error = null;
    if ('epoch' in before && 'epoch' in this.status && this.status.epoch > before.epoch) this.reencryptQueued();
    for (const j of newJoins) this.listener.joinRequest?.(j);
    if (!this.subscribedDocs.has(NOTEBOOK_DOC)) this.subscribeFirst();
    void this.enqueue(() => this.resync());
    this.state.outbox = this.state.outbox.filter((e) => e.kind !== 'join');
    if (!wasMember) {
      for (const e of this.state.outbox) if (!this.sentOnThisSocket.has(e.tag)) this.sendEntry(e);
      if (this.host.hasNotebook(this.state.localId)) {
        if (!this.catchingUp.has(NOTEBOOK_DOC)) this.subscribeRest();
        this.markAllDirty();
      }
    }
    this.persist();
    this.listener.status?.();
    this.refreshPhase();
  }

  private sendEntry(e: OutboxEntry): void {
    if (e.doc !== undefined && e.doc !== NOTEBOOK_DOC) this.subscribeDocs([e.doc]);
    if (this.send(this.crypto.publish(e.tag, e.env))) this.sentOnThisSocket.add(e.tag);
  }

  private onDeliver(ev: Extract<SyncEvent, { type: 'deliver' }>, payload: Uint8Array): void {
    void this.enqueue(async () => {
      if (ev.target === 'notebook' && this.state.localId === '') {
        this.state.localId = ev.id;
        this.crypto.setLocalId(this.notebook, ev.id);
      }
      if (ev.kind === 'snapshot') this.state.snapshots[ev.doc] = ev.seq;
      let imported = true;
      if (this.host.hasNotebook(this.state.localId)) {
        try {
          await this.host.importRemote(this.state.localId, ev.id, payload, ev.target === 'notebook');
          this.noteRemote(ev.id, payload);
        } catch (err) {
          // The next connection delivers it again; failing again then, it is passed over.
          const key = `${ev.doc}:${ev.seq}`;
          if (this.failedBefore.has(key)) {
            console.warn('Velkora Notes sync: passed over an update that cannot be imported', err);
          } else {
            this.failedBefore.add(key);
            this.failedHere.add(ev.doc);
            imported = false;
            console.warn('Velkora Notes sync: import failed', err);
          }
        }
      } else {
        this.buffered.push({ doc: ev.doc, local: ev.id, bytes: payload, notebookDoc: ev.target === 'notebook' });
      }
      if (imported && !this.failedHere.has(ev.doc)) this.state.markers[ev.doc] = Math.max(this.state.markers[ev.doc] ?? 0, ev.seq);
      this.maybeCompact(ev.doc, ev.id);
      this.persist();
      if (ev.target === 'notebook' && !this.catchingUp.has(NOTEBOOK_DOC)) this.subscribeRest();
    });
  }

  private noteRemote(local: string, bytes: Uint8Array): void {
    try {
      const known = new Map(this.state.known[local] ?? []);
      maxInto(known, this.versions.endOf(bytes));
      this.state.known[local] = [...known];
    } catch {
      // an update the engine cannot describe leaves the record as it was
    }
  }

  private async adopt(): Promise<void> {
    const notebookDocs = this.buffered.filter((b) => b.notebookDoc);
    if (notebookDocs.length === 0 || this.state.localId === '') return;
    const L = this.state.localId;
    await this.host.adoptNotebook(L, notebookDocs.map((b) => b.bytes));
    for (const b of notebookDocs) this.noteRemote(b.local, b.bytes);
    for (const b of this.buffered) {
      if (b.notebookDoc) continue;
      await this.host.importRemote(L, b.local, b.bytes, false);
      this.noteRemote(b.local, b.bytes);
    }
    this.buffered = [];
    this.listener.adopted?.(L);
  }

  private onAccepted(tag: number, seq: number): void {
    const i = this.state.outbox.findIndex((e) => e.tag === tag);
    if (i < 0) return;
    const [e] = this.state.outbox.splice(i, 1);
    if (e.kind === 'join') this.state.requested = true;
    else if (e.kind === 'update' && e.doc !== undefined) this.state.markers[e.doc] = Math.max(this.state.markers[e.doc] ?? 0, seq);
    else if (e.kind === 'snapshot' && e.doc !== undefined) {
      this.state.snapshots[e.doc] = e.covers ?? seq;
      this.compacting.delete(e.doc);
    } else if (e.kind === 'blob' && e.sha !== undefined && !this.state.sentBlobs.includes(e.sha)) this.state.sentBlobs.push(e.sha);
    else if (e.kind === 'members') this.refreshStatus();
    if (e.kind !== 'join') this.error = null;
    if (e.kind === 'update' && e.doc !== undefined) {
      const local = this.localOf(e.doc);
      if (local) this.maybeCompact(e.doc, local);
    }
    this.persist();
    this.refreshPhase();
  }

  private drop(e: OutboxEntry | undefined): void {
    if (e) this.state.outbox = this.state.outbox.filter((x) => x !== e);
  }

  private onRejected(tag: number, code: string): void {
    const e = this.state.outbox.find((x) => x.tag === tag);
    switch (code) {
      case 'StaleEpoch':
      case 'WrongEpoch':
        this.reencryptQueued(true);
        return;
      case 'NotMember':
        if (e?.kind === 'join') {
          this.persist();
          this.refreshPhase();
          return;
        }
        this.refreshStatus();
        if (('removed' in this.status && this.status.removed) || !this.status.member) this.onRemoved();
        return;
      case 'InviteUsed':
        this.drop(e);
        if (!this.state.requested) this.setPhase('error', 'InviteUsed');
        return;
      case 'Outdated':
        this.drop(e);
        if (e?.doc !== undefined) this.compacting.delete(e.doc);
        this.persist();
        this.refreshPhase();
        return;
      case 'MemberList':
        this.drop(e);
        this.refreshStatus();
        this.persist();
        this.refreshPhase();
        return;
      case 'QuotaExceeded':
      case 'TooManyRequests':
        this.setPhase('error', code);
        return;
      case 'RateLimited':
        setTimeout(() => {
          if (e && this.state.outbox.includes(e)) this.sendEntry(e);
        }, RESUBSCRIBE_MS);
        return;
      default:
        this.drop(e);
        this.setPhase('error', code);
        this.persist();
    }
  }

  private reencryptQueued(resendCurrent = false): void {
    const epoch = 'epoch' in this.status ? this.status.epoch : 0;
    let changed = false;
    for (const e of this.state.outbox) {
      if (e.kind !== 'update' && e.kind !== 'snapshot' && e.kind !== 'blob') continue;
      try {
        if (this.crypto.envelopeEpoch(e.env) >= epoch) {
          if (resendCurrent) this.sendEntry(e);
          continue;
        }
        e.env = this.crypto.reencrypt(this.notebook, e.env);
        changed = true;
        if (this.member) this.sendEntry(e);
      } catch (err) {
        console.warn('Velkora Notes sync: re-encrypt failed', err);
      }
    }
    if (changed) this.persist();
  }

  private onRemoved(): void {
    this.state.removed = true;
    this.member = false;
    void this.persistNow();
    this.setPhase('removed', 'Removed');
    this.dropSocket();
    this.closed = true;
    this.cancelTimers();
    this.listener.removed?.();
  }

  private onStopped(): void {
    this.closed = true;
    this.cancelTimers();
    this.dropSocket();
    this.setPhase('stopped');
    this.listener.stopped?.();
  }

  // ---- outgoing work ----

  private takeTag(): number {
    const tag = this.state.nextTag;
    this.state.nextTag += 1;
    return tag;
  }

  private append(e: OutboxEntry): void {
    this.state.outbox.push(e);
    if (this.member) this.sendEntry(e);
  }

  localChanged(docs: string[], blobs: string[] = []): void {
    for (const d of docs) this.dirty.add(d);
    for (const b of blobs) if (!this.state.sentBlobs.includes(b)) this.dirtyBlobs.add(b);
    this.scheduleFlush();
  }

  markAllDirty(): void {
    const L = this.state.localId;
    for (const d of this.host.localDocs(L)) this.dirty.add(d);
    this.scheduleFlush();
    void this.host.blobIds(L).then(
      (ids) => {
        for (const id of ids) if (!this.state.sentBlobs.includes(id)) this.dirtyBlobs.add(id);
        this.scheduleFlush();
      },
      () => {},
    );
  }

  private scheduleFlush(): void {
    if (this.flushTimer) return;
    this.flushTimer = setTimeout(() => {
      this.flushTimer = null;
      this.lastFlush = this.now();
      void this.enqueue(() => this.flush());
    }, Math.max(0, this.lastFlush + FLUSH_DEBOUNCE_MS - this.now()));
  }

  private async flush(): Promise<void> {
    const L = this.state.localId;
    if (!this.host.hasNotebook(L) || this.state.removed || this.phase === 'stopped') return;
    if (!canWrite(this.role)) {
      this.dirty.clear();
      this.dirtyBlobs.clear();
      return;
    }
    // Sealed only for a confirmed member on an open socket: offline work
    // stays one export per changed document, made on the next subscription.
    if (!this.member || !this.isOpen()) return;
    let appended = false;
    const docs = [...this.dirty];
    this.dirty.clear();
    for (const doc of docs) {
      const known = new Map(this.state.known[doc] ?? []);
      let current: Map<string, number>;
      try {
        current = this.versions.decode(await this.host.versionVector(doc));
      } catch {
        continue;
      }
      if (![...current].some(([p, c]) => c > (known.get(p) ?? 0))) continue;
      const chunks = await this.host.exportChunks(doc, known.size > 0 ? this.versions.encode(known) : new Uint8Array(), CHUNK_BYTES);
      // All sealed before the version moves on: a refused seal must not
      // count these changes as sent.
      const envs = chunks.map((chunk) => this.crypto.sealDoc(this.notebook, doc, 0, chunk));
      maxInto(known, current);
      this.state.known[doc] = [...known];
      const relayDoc = this.relayId(doc);
      for (const env of envs) {
        this.append({ tag: this.takeTag(), kind: 'update', env, doc: relayDoc });
        appended = true;
      }
    }
    for (const sha of [...this.dirtyBlobs]) {
      this.dirtyBlobs.delete(sha);
      if (this.state.sentBlobs.includes(sha) || this.state.outbox.some((e) => e.sha === sha)) continue;
      const bytes = await this.host.readBlob(L, sha);
      if (!bytes) continue;
      this.append({ tag: this.takeTag(), kind: 'blob', env: this.crypto.sealBlob(this.notebook, sha, bytes), sha });
      appended = true;
    }
    if (appended) {
      this.persist();
      this.refreshPhase();
    }
  }

  private queueMembers(envs: Uint8Array[]): void {
    for (const env of envs) this.append({ tag: this.takeTag(), kind: 'members', env });
    this.refreshStatus();
    this.refreshPhase();
  }

  admit(inviteId: string): void {
    this.queueMembers(this.crypto.admit(this.notebook, inviteId));
  }
  removeDevice(device: string): void {
    this.queueMembers(this.crypto.remove(this.notebook, device));
  }
  setRole(device: string, role: Role): void {
    this.queueMembers([this.crypto.setRole(this.notebook, device, role)]);
  }
  decline(inviteId: string): void {
    this.crypto.decline(this.notebook, inviteId);
    this.refreshStatus();
  }
  invite(role: Role): InviteCreated {
    const made = this.crypto.inviteCreate(this.notebook, role, '', this.nowSecs());
    void this.persistNow();
    return made;
  }
  stopSharing(): boolean {
    if (!this.isOpen()) return false;
    return this.send(this.crypto.stopSharing(this.notebook, this.nowSecs()));
  }

  private maybeCompact(doc: string, local: string): void {
    const seq = this.state.markers[doc] ?? 0;
    if (seq - (this.state.snapshots[doc] ?? 0) <= COMPACT_AFTER) return;
    if (this.compacting.has(doc) || !canWrite(this.role) || !this.lowestOnlineEditor()) return;
    if (!this.host.hasNotebook(this.state.localId)) return;
    // Never cover what this device has not imported.
    if (this.catchingUp.has(doc) || this.needKey.has(doc) || this.failedHere.has(doc)) return;
    this.compacting.add(doc);
    void this.enqueue(async () => {
      const bytes = await this.host.exportSince(local, new Uint8Array());
      if (bytes.length > CHUNK_BYTES) return;
      const covers = this.state.markers[doc] ?? seq;
      const env = this.crypto.sealDoc(this.notebook, local, covers, bytes);
      this.append({ tag: this.takeTag(), kind: 'snapshot', env, doc, covers });
      this.persist();
    });
  }

  private lowestOnlineEditor(): boolean {
    const members = (this.status as MemberStatus).members ?? [];
    const me = members.find((m) => m.me)?.device;
    if (!me) return false;
    const editors = new Set(members.filter((m) => canWrite(m.role)).map((m) => m.device));
    const t = this.now();
    for (const p of this.peers.values()) if (t - p.at < LIVENESS_MS && editors.has(p.device) && p.device < me) return false;
    return true;
  }

  // ---- presence ----

  setPresence(page: string | null, cursor: Uint8Array | null): void {
    this.presence = { page, cursor };
    if (this.presenceTimer) return;
    this.presenceTimer = setTimeout(() => {
      this.presenceTimer = null;
      this.sendPresence();
    }, Math.max(0, this.presenceSent + PRESENCE_MIN_MS - this.now()));
  }

  private sendPresence(): void {
    if (!this.member) return;
    this.presenceSent = this.now();
    try {
      const head = new TextEncoder().encode(JSON.stringify({ page: this.presence.page }));
      const payload = joinRecords([head, this.presence.cursor ?? new Uint8Array()]);
      this.send(this.crypto.publish(0, this.crypto.sealPresence(this.notebook, payload)));
    } catch {
      // presence is best effort
    }
  }

  private onPresence(author: string, payload: Uint8Array): void {
    const [head, cursor] = splitRecords(payload);
    let page: string | null;
    try {
      const parsed = JSON.parse(new TextDecoder().decode(head)) as { page?: unknown };
      page = typeof parsed.page === 'string' ? parsed.page : null;
    } catch {
      return;
    }
    const known = this.peers.has(author);
    this.peers.set(author, { device: author, page, cursor: cursor && cursor.length > 0 ? cursor : null, at: this.now() });
    if (!known) this.setPresence(this.presence.page, this.presence.cursor);
    this.listener.presence?.();
  }

  private tick(): void {
    const t = this.now();
    let removed = false;
    for (const [id, p] of this.peers) {
      if (t - p.at > LIVENESS_MS) {
        this.peers.delete(id);
        removed = true;
      }
    }
    if (removed) this.listener.presence?.();
    if (this.member && t - this.presenceSent >= PRESENCE_REFRESH_MS) this.sendPresence();
  }

  // ---- blobs ----

  fetchBlob(sha: string): Promise<Uint8Array | undefined> {
    if (!this.member) return Promise.resolve(undefined);
    return new Promise((resolve) => {
      const waiters = this.blobWaiters.get(sha);
      if (waiters) waiters.push(resolve);
      else {
        this.blobWaiters.set(sha, [resolve]);
        let sent = false;
        try {
          sent = this.send(this.crypto.fetchBlob(this.notebook, sha));
        } catch {
          sent = false;
        }
        if (!sent) {
          this.resolveBlob(sha, undefined);
          return;
        }
      }
      setTimeout(() => this.resolveBlob(sha, undefined), BLOB_WAIT_MS);
    });
  }

  private resolveBlob(sha: string, bytes: Uint8Array | undefined): void {
    const waiters = this.blobWaiters.get(sha);
    if (!waiters) return;
    this.blobWaiters.delete(sha);
    for (const w of waiters) w(bytes);
  }
}
