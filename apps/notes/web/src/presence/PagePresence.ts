import type { Plugin } from 'prosemirror-state';
import { CursorStore, CURSOR_LIFETIME_MS, remoteCursors, type CursorUser, type ReplicaSync } from '../editor';
import { mavoApi, type Mavo } from '../editor/mavo';

/** Re-sent at a third of the lifetime, so others keep seeing the caret. */
export const REANNOUNCE_MS = 10000;

interface Held {
  bytes: Uint8Array;
  device: string;
}

/**
 * One page replica's carets: the local one as bytes for the relay, the
 * others' as the editor draws them. A remote caret that points into an edit
 * not yet here waits until an import brings it.
 */
export class PagePresence {
  readonly cursors: CursorStore;
  readonly deviceOf = new Map<string, string>();
  private held: Held[] = [];
  private readonly offLocal: () => void;
  private readonly offDoc: () => void;
  private readonly timer: ReturnType<typeof setInterval>;

  constructor(
    private readonly mirror: { doc: Mavo.MavoDoc },
    send: (bytes: Uint8Array | null) => void,
  ) {
    this.cursors = new CursorStore(mirror.doc.peerIdStr, CURSOR_LIFETIME_MS);
    this.offLocal = this.cursors.store.subscribeLocalUpdates(() => send(this.local()));
    this.offDoc = mirror.doc.subscribe((batch) => {
      if (batch.by === 'import' && this.held.length) this.retry();
    });
    this.timer = setInterval(() => {
      const s = this.cursors.local();
      if (s && (s.anchor || s.focus)) this.cursors.setLocal(s);
    }, REANNOUNCE_MS);
  }

  local(): Uint8Array | null {
    const peer = this.cursors.peer;
    return this.cursors.store.get(peer) === undefined ? null : this.cursors.store.encode(peer);
  }

  /** The editor plug-in drawing the others' carets; lookup names a peer when its device is known. */
  plugin(user: CursorUser, lookup: (peer: string) => CursorUser | null | undefined): (sync: ReplicaSync) => Plugin {
    return (sync) => remoteCursors(sync, this.mirror.doc, this.cursors, user, lookup);
  }

  apply(bytes: Uint8Array, device: string): void {
    if (!this.ready(bytes, device)) {
      this.held = [...this.held.filter((h) => h.device !== device), { bytes, device }];
      return;
    }
    try {
      this.cursors.store.apply(bytes);
    } catch {
      // ready() decoded it; a store that still refuses it shows nothing
    }
  }

  drop(device: string): void {
    for (const [peer, d] of this.deviceOf) {
      if (d !== device) continue;
      this.deviceOf.delete(peer);
      if (this.cursors.store.get(peer) !== undefined) this.cursors.store.delete(peer);
    }
    this.held = this.held.filter((h) => h.device !== device);
  }

  dispose(): void {
    clearInterval(this.timer);
    this.offLocal();
    this.offDoc();
    this.held = [];
    this.cursors.destroy();
  }

  /** Held entries, for tests and the page dots. */
  heldDevices(): string[] {
    return this.held.map((h) => h.device);
  }

  private ready(bytes: Uint8Array, device: string): boolean {
    const api = mavoApi();
    const scratch = new api.EphemeralStore(CURSOR_LIFETIME_MS);
    try {
      scratch.apply(bytes);
      for (const [peer, v] of Object.entries(scratch.getAllStates())) {
        if (peer === this.cursors.peer) return false;
        this.deviceOf.set(peer, device);
        const o = (v ?? {}) as Record<string, unknown>;
        for (const c of [o.anchor, o.focus]) {
          if (!(c instanceof Uint8Array)) continue;
          const id = api.Cursor.decode(c).containerId();
          if (!this.mirror.doc.getContainerById(id)) return false;
        }
      }
      return true;
    } catch {
      return false;
    } finally {
      scratch.destroy();
    }
  }

  private retry(): void {
    const held = this.held;
    this.held = [];
    for (const h of held) this.apply(h.bytes, h.device);
  }
}
