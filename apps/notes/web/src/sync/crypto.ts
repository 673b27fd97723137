import { splitRecords } from '../store/codec';

/** A role in a shared notebook. */
export type Role = 'owner' | 'coOwner' | 'edit' | 'read';

/** A device waiting to be admitted, as the owner's device knows it. */
export interface JoinRecord {
  inviteId: string;
  device: string;
  name: string;
  role: Exclude<Role, 'owner'>;
}

export interface MemberEntry {
  device: string;
  name: string;
  role: Role;
  me: boolean;
}

export interface PendingInvite {
  inviteId: string;
  role: Exclude<Role, 'owner'>;
  expiresAt: number;
}

/** The sharing state of a device that is (or was) a member. */
export interface MemberStatus {
  notebook: string;
  localId: string;
  member: boolean;
  removed: boolean;
  role: Role | null;
  epoch: number;
  version: number;
  hasKey: boolean;
  members: MemberEntry[];
  names: Record<string, string>;
  joins: JoinRecord[];
  invites: PendingInvite[];
}

/** The sharing state of a device that holds an invitation but no member list yet. */
export interface JoiningStatus {
  notebook: string;
  localId: string;
  member: false;
  joining: boolean;
  requested: boolean;
  inviteRole: Exclude<Role, 'owner'> | null;
}

export type SyncStatus = MemberStatus | JoiningStatus;

export type RelayCodeName =
  | 'Malformed' | 'BadSignature' | 'NotMember' | 'Forbidden' | 'WrongEpoch' | 'StaleEpoch' | 'MemberList'
  | 'NotFound' | 'NotSubscribed' | 'TooLarge' | 'QuotaExceeded' | 'RateLimited' | 'Outdated' | 'InviteUsed'
  | 'TooManyRequests' | 'Internal';

/** One relay frame as the core read it. */
export type SyncEvent =
  | { type: 'challenge' }
  | { type: 'subscribed'; docs: [string, number][]; newJoins: JoinRecord[] }
  | { type: 'pending'; requested: boolean }
  | { type: 'admitted' | 'revoked' | 'deleted' | 'members' }
  | {
      type: 'deliver';
      doc: string;
      seq: number;
      kind: 'update' | 'snapshot';
      target: 'notebook' | 'page' | 'blob';
      id: string;
      author: string;
    }
  | { type: 'dropped'; reason: string; doc?: string; seq?: number }
  | { type: 'caughtUp'; doc: string; last: number }
  | { type: 'presence'; author: string }
  | { type: 'keys'; epoch: number }
  | { type: 'ignored'; reason: string }
  | { type: 'joinRequest'; join: JoinRecord }
  | { type: 'blob'; sha: string }
  | { type: 'blobMissing'; blob: string }
  | { type: 'accepted'; tag: number; seq: number }
  | { type: 'rejected'; tag: number; code: RelayCodeName }
  | { type: 'error'; code: RelayCodeName }
  | { type: 'invalid'; reason: string };

export interface JoinStarted {
  notebook: string;
  role: Exclude<Role, 'owner'>;
  expiresAt: number;
}

export interface InviteCreated {
  fragment: string;
  inviteId: string;
  expiresAt: number;
}

type Fn = (...args: unknown[]) => unknown;

/** A thrown value that is no error object becomes one with its text. */
function asError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}

/**
 * The sync core of the notes-core module. Every key stays inside the module;
 * the page moves opaque bytes and reads JSON. Calls are synchronous, so a
 * relay frame is answered before the next one is read.
 */
export class SyncCrypto {
  constructor(private readonly module: Record<string, unknown>) {}

  private fn(op: string): Fn {
    const f = this.module[`sync_${op}`];
    if (typeof f !== 'function') throw new Error(`the notes core has no sync_${op}`);
    return f as Fn;
  }

  private call<T>(op: string, ...args: unknown[]): T {
    const f = this.fn(op);
    try {
      return f(...args) as T;
    } catch (thrown) {
      throw asError(thrown);
    }
  }

  private json<T>(op: string, ...args: unknown[]): T {
    return JSON.parse(this.call<string>(op, ...args)) as T;
  }

  /** A new device keys record (nothing is installed). */
  deviceCreate(): Uint8Array {
    return this.fn('device_create')() as Uint8Array;
  }
  /** Installs the keys; the device id. */
  deviceLoad(keys: Uint8Array): string {
    return this.call('device_load', keys);
  }
  bookLoad(book: Uint8Array): void {
    this.call('book_load', book);
  }
  bookSave(notebook: string): Uint8Array {
    return this.call('book_save', notebook);
  }
  bookForget(notebook: string): void {
    this.call('book_forget', notebook);
  }
  setLocalId(notebook: string, localId: string): void {
    this.call('set_local_id', notebook, localId);
  }
  /** Shares a local notebook: its relay id and the genesis member list to publish first. */
  shareCreate(localId: string, ownerName: string): { notebook: string; genesis: Uint8Array } {
    const [json, genesis] = splitRecords(this.call('share_create', localId, ownerName));
    if (!json || !genesis) throw new Error('malformed share record');
    const { notebook } = JSON.parse(new TextDecoder().decode(json)) as { notebook: string };
    return { notebook, genesis };
  }
  joinStart(fragment: string, now: number): JoinStarted {
    return this.json('join_start', fragment, now);
  }
  joinRequest(notebook: string, name: string, now: number): Uint8Array {
    return this.call('join_request', notebook, name, now);
  }
  status(notebook: string): SyncStatus {
    return this.json('status', notebook);
  }
  docId(notebook: string, localId: string): string {
    return this.call('doc_id', notebook, localId);
  }
  blobDocId(notebook: string, blobId: string): string {
    return this.call('blob_doc_id', notebook, blobId);
  }
  /** The `subscribe` frame for [relay doc id, from] pairs (none while not a member). */
  subscribe(notebook: string, docs: [string, number][]): Uint8Array {
    return this.call('subscribe', notebook, JSON.stringify(docs));
  }
  publish(tag: number, envelope: Uint8Array): Uint8Array {
    return this.call('publish', tag, envelope);
  }
  fetchBlob(notebook: string, blobId: string): Uint8Array {
    return this.call('fetch_blob', notebook, blobId);
  }
  stopSharing(notebook: string, now: number): Uint8Array {
    return this.call('stop_sharing', notebook, now);
  }
  /** An update (covers 0) or a snapshot covering that relay sequence number. */
  sealDoc(notebook: string, localId: string, covers: number, bytes: Uint8Array): Uint8Array {
    return this.call('seal_doc', notebook, localId, covers, bytes);
  }
  sealBlob(notebook: string, blobId: string, bytes: Uint8Array): Uint8Array {
    return this.call('seal_blob', notebook, blobId, bytes);
  }
  sealPresence(notebook: string, payload: Uint8Array): Uint8Array {
    return this.call('seal_presence', notebook, payload);
  }
  reencrypt(notebook: string, envelope: Uint8Array): Uint8Array {
    return this.call('reencrypt', notebook, envelope);
  }
  envelopeEpoch(envelope: Uint8Array): number {
    return this.call('envelope_epoch', envelope);
  }
  inviteCreate(notebook: string, role: Role, relayHint: string, now: number): InviteCreated {
    return this.json('invite_create', notebook, role, relayHint, now);
  }
  /** The next member list and the joiner's key wrap, to publish in this order. */
  admit(notebook: string, inviteId: string): Uint8Array[] {
    return splitRecords(this.call('admit', notebook, inviteId));
  }
  decline(notebook: string, inviteId: string): void {
    this.call('decline', notebook, inviteId);
  }
  /** The next member list in a new epoch and a key wrap per remaining member. */
  remove(notebook: string, device: string): Uint8Array[] {
    return splitRecords(this.call('remove', notebook, device));
  }
  setRole(notebook: string, device: string, role: Role): Uint8Array {
    return this.call('set_role', notebook, device, role);
  }
  /** One relay frame as one event; never throws. */
  handle(notebook: string, frame: Uint8Array, now: number): SyncEvent {
    return JSON.parse(this.fn('handle')(notebook, frame, now) as string) as SyncEvent;
  }
  /** The payload of the last "deliver", "blob" or "presence" event. */
  takePayload(): Uint8Array {
    return this.fn('take_payload')() as Uint8Array;
  }
}
