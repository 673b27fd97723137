import type { NotesStore } from '../store/types';
import type { JoinRecord, MemberEntry, MemberStatus, Role, SyncCrypto } from './crypto';
import {
  SyncEngine,
  canManage,
  freshState,
  type PeerPresence,
  type Phase,
  type RelaySocket,
  type SyncHost,
  type SyncState,
  type VersionCodec,
} from './engine';

const KEYS = 'sync:deviceKeys';
const PROFILE = 'sync:profile';
const SHARES = 'sync:shares';
const stateKey = (nb: string) => `sync:state:${nb}`;
const bookKey = (nb: string) => `sync:book:${nb}`;
const NAME_UNITS = 80;

const COLORS = ['#d13438', '#0078d4', '#107c10', '#8764b8', '#ca5010', '#038387', '#c239b3', '#986f0b'];

/** A device's colour for dots, cursor labels, avatars and last-editor marks. */
export function peerColor(device: string): string {
  let h = 0;
  for (let i = 0; i < device.length; i++) h = (Math.imul(h, 31) + device.charCodeAt(i)) >>> 0;
  return COLORS[h % COLORS.length];
}

/** One or two letters of a display name for an avatar. */
export function initials(name: string): string {
  const parts = name.trim().split(/\s+/).filter((p) => p !== '');
  if (parts.length === 0) return '?';
  if (parts.length === 1) return parts[0].slice(0, 2).toUpperCase();
  return (parts[0][0] + parts[parts.length - 1][0]).toUpperCase();
}

/** The invitation in a location hash: "#i=" + fragment, optionally "&n=" + the inviter's name. */
export function parseInviteFragment(hash: string): { fragment: string; inviter: string } | null {
  const m = /^#i=([A-Za-z0-9_-]+)(?:&n=([^&]*))?/.exec(hash);
  if (!m) return null;
  let inviter = '';
  try {
    inviter = m[2] === undefined ? '' : decodeURIComponent(m[2]);
  } catch {
    inviter = '';
  }
  return { fragment: m[1], inviter };
}

/** The browser build's relay: the page's own host. */
export function relaySocketUrl(location: { protocol: string; host: string }): string {
  return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/api/notes/ws`;
}

export interface ShareRecord {
  notebook: string;
  localId: string;
  inviter?: string;
}

export interface ShareView {
  notebook: string;
  localId: string;
  phase: Phase;
  error: string | null;
  role: Role | null;
  members: MemberEntry[];
  names: Record<string, string>;
  joins: JoinRecord[];
  peers: PeerPresence[];
  pending: number;
  inviter?: string;
}

export interface ManagerOptions {
  crypto: SyncCrypto;
  store: Pick<NotesStore, 'getMeta' | 'setMeta'>;
  host: SyncHost;
  socket: () => RelaySocket;
  versions: VersionCodec;
  now?: () => number;
}

const noop = () => {};

/** Sharing for the controller: device keys, profile, shares and one engine per open shared notebook. */
export class SyncManager {
  device: string | null = null;
  profile: { name: string } | null = null;
  shares: ShareRecord[] = [];
  readonly engines = new Map<string, SyncEngine>();

  onChange: () => void = noop;
  onJoinRequest: (localId: string, join: JoinRecord) => void = noop;
  onAdopted: (record: ShareRecord) => void = noop;
  onRemoved: (localId: string) => void = noop;
  onStopped: (localId: string, wasOwner: boolean) => void = noop;

  private readonly crypto: SyncCrypto;
  private readonly store: ManagerOptions['store'];
  private readonly host: SyncHost;
  private readonly socket: () => RelaySocket;
  private readonly versions: VersionCodec;
  private readonly now: () => number;

  constructor(o: ManagerOptions) {
    this.crypto = o.crypto;
    this.store = o.store;
    this.host = o.host;
    this.socket = o.socket;
    this.versions = o.versions;
    this.now = o.now ?? (() => Date.now());
  }

  async init(): Promise<void> {
    const keys = await this.store.getMeta(KEYS);
    if (keys instanceof Uint8Array && keys.length > 0) this.device = this.crypto.deviceLoad(keys);
    const profile = (await this.store.getMeta(PROFILE)) as { name?: unknown } | undefined | null;
    this.profile = profile && typeof profile.name === 'string' ? { name: profile.name } : null;
    const shares = await this.store.getMeta(SHARES);
    this.shares = Array.isArray(shares) ? (shares as ShareRecord[]) : [];
    for (const s of this.shares) {
      const book = await this.store.getMeta(bookKey(s.notebook));
      if (!(book instanceof Uint8Array)) continue;
      try {
        this.crypto.bookLoad(book);
      } catch (err) {
        console.warn('Velkora Notes sync: stored sharing state unreadable', err);
      }
    }
  }

  async ensureDevice(): Promise<string> {
    if (this.device) return this.device;
    const keys = this.crypto.deviceCreate();
    await this.store.setMeta(KEYS, keys);
    this.device = this.crypto.deviceLoad(keys);
    return this.device;
  }

  async setProfile(name: string): Promise<void> {
    this.profile = { name: name.trim().slice(0, NAME_UNITS) };
    await this.store.setMeta(PROFILE, this.profile);
    this.onChange();
  }

  record(localId: string): ShareRecord | undefined {
    return localId === '' ? undefined : this.shares.find((s) => s.localId === localId);
  }
  engineFor(localId: string): SyncEngine | undefined {
    const r = this.record(localId);
    return r ? this.engines.get(r.notebook) : undefined;
  }
  isShared(localId: string): boolean {
    return this.record(localId) !== undefined;
  }

  async startOpen(isOpen: (localId: string) => boolean): Promise<void> {
    for (const s of this.shares) {
      if (!this.engines.has(s.notebook) && (s.localId === '' || isOpen(s.localId))) await this.startEngine(s);
    }
  }

  async share(localId: string): Promise<SyncEngine> {
    const running = this.engineFor(localId);
    if (running) return running;
    await this.ensureDevice();
    const { notebook, genesis } = this.crypto.shareCreate(localId, this.profile?.name ?? '');
    const record: ShareRecord = { notebook, localId };
    this.shares.push(record);
    await this.store.setMeta(bookKey(notebook), this.crypto.bookSave(notebook));
    await this.saveShares();
    const state = freshState(localId);
    state.outbox.push({ tag: 1, kind: 'members', env: genesis, genesis: true });
    state.nextTag = 2;
    await this.store.setMeta(stateKey(notebook), state);
    return this.startEngine(record);
  }

  async join(fragment: string, inviter: string): Promise<string> {
    await this.ensureDevice();
    const { notebook } = this.crypto.joinStart(fragment, Math.floor(this.now() / 1000));
    const existing = this.shares.find((s) => s.notebook === notebook);
    if (existing) {
      if (!this.engines.has(notebook)) await this.startEngine(existing);
      return notebook;
    }
    const record: ShareRecord = { notebook, localId: '', inviter };
    this.shares.push(record);
    await this.store.setMeta(bookKey(notebook), this.crypto.bookSave(notebook));
    await this.saveShares();
    await this.startEngine(record);
    return notebook;
  }

  async forget(notebook: string): Promise<void> {
    const engine = this.engines.get(notebook);
    this.engines.delete(notebook);
    await engine?.stop();
    this.shares = this.shares.filter((s) => s.notebook !== notebook);
    try {
      this.crypto.bookForget(notebook);
    } catch {
      // nothing held for it
    }
    await this.saveShares();
    await this.store.setMeta(stateKey(notebook), null);
    await this.store.setMeta(bookKey(notebook), null);
    this.onChange();
  }

  stopSharing(localId: string): boolean {
    return this.engineFor(localId)?.stopSharing() ?? false;
  }

  async close(localId: string): Promise<void> {
    const r = this.record(localId);
    const engine = r ? this.engines.get(r.notebook) : undefined;
    if (!r || !engine) return;
    this.engines.delete(r.notebook);
    await engine.stop();
    this.onChange();
  }

  changed(localId: string, docs: string[], blobs: string[] = []): void {
    this.engineFor(localId)?.localChanged(docs, blobs);
  }

  setOnline(online: boolean): void {
    for (const e of this.engines.values()) e.setOnline(online);
  }

  views(): Record<string, ShareView> {
    const out: Record<string, ShareView> = {};
    for (const s of this.shares) {
      const e = this.engines.get(s.notebook);
      const status = e?.status as Partial<MemberStatus> | undefined;
      const role = e?.role ?? null;
      const view: ShareView = {
        notebook: s.notebook,
        localId: s.localId,
        phase: e?.phase ?? 'offline',
        error: e?.error ?? null,
        role,
        members: status?.members ?? [],
        names: status?.names ?? {},
        joins: canManage(role) ? (status?.joins ?? []) : [],
        peers: e ? [...e.peers.values()] : [],
        pending: e?.pending ?? 0,
      };
      if (s.inviter !== undefined) view.inviter = s.inviter;
      out[s.localId === '' ? `joining:${s.notebook}` : s.localId] = view;
    }
    return out;
  }

  private saveShares(): Promise<void> {
    return this.store.setMeta(SHARES, this.shares);
  }

  private async startEngine(record: ShareRecord): Promise<SyncEngine> {
    const stored = (await this.store.getMeta(stateKey(record.notebook))) as SyncState | undefined | null;
    const state = stored ?? freshState(record.localId);
    if (state.localId === '') state.localId = record.localId;
    const engine: SyncEngine = new SyncEngine({
      notebook: record.notebook,
      crypto: this.crypto,
      state,
      host: this.host,
      socket: this.socket,
      versions: this.versions,
      now: this.now,
      save: async (s, book) => {
        await this.store.setMeta(stateKey(record.notebook), s);
        await this.store.setMeta(bookKey(record.notebook), book);
      },
      listener: {
        status: () => this.onChange(),
        presence: () => this.onChange(),
        joinRequest: (join) => this.onJoinRequest(engine.localId, join),
        adopted: (localId) => {
          record.localId = localId;
          delete record.inviter;
          void this.saveShares().then(() => this.onAdopted(record));
        },
        removed: () => this.onRemoved(engine.localId),
        stopped: () => {
          const wasOwner = engine.role === 'owner';
          const localId = engine.localId;
          void this.forget(record.notebook).then(() => this.onStopped(localId, wasOwner));
        },
      },
    });
    this.engines.set(record.notebook, engine);
    engine.start();
    this.onChange();
    return engine;
  }
}
