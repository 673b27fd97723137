import type { ShareView, SyncCallbacks, SyncEngineLike, SyncManagerLike } from '../controller/types';
import type { Role } from './crypto';
import type { SyncEngine } from './engine';
import type { SyncManager } from './manager';

const noop = () => {};

function engineLink(e: SyncEngine): SyncEngineLike {
  return {
    invite: async (role) => e.invite(role as Role),
    admit: async (inviteId) => e.admit(inviteId),
    decline: async (inviteId) => e.decline(inviteId),
    removeDevice: async (device) => e.removeDevice(device),
    setRole: async (device, role) => e.setRole(device, role as Role),
    setPresence: (docId, presence) => e.setPresence(docId, presence instanceof Uint8Array ? presence : null),
    fetchBlob: (id) => e.fetchBlob(id),
    persistNow: () => e.persistNow(),
  };
}

/** The manager as the controller uses it: callbacks in one object, engine actions as promises. */
export function controllerLink(m: SyncManager): SyncManagerLike {
  let callbacks: SyncCallbacks = {};
  const links = new WeakMap<SyncEngine, SyncEngineLike>();
  const link = (e: SyncEngine) => {
    let l = links.get(e);
    if (!l) links.set(e, (l = engineLink(e)));
    return l;
  };
  return {
    get callbacks() {
      return callbacks;
    },
    set callbacks(c: SyncCallbacks) {
      callbacks = c;
      m.onChange = c.onChange ?? noop;
      m.onJoinRequest = (localId, join) => c.onJoinRequest?.(localId, { ...join });
      m.onAdopted = c.onAdopted ?? noop;
      m.onRemoved = c.onRemoved ?? noop;
      m.onStopped = c.onStopped ?? noop;
    },
    init: () => m.init(),
    get device() {
      return m.device;
    },
    get profile() {
      return m.profile;
    },
    ensureDevice: async () => void (await m.ensureDevice()),
    setProfile: (name) => m.setProfile(name),
    startOpen: (isOpen) => void m.startOpen(isOpen).catch((err) => console.warn('Velkora Notes sync: an engine did not start', err)),
    changed: (nb, docs, blobs) => m.changed(nb, docs, blobs),
    isShared: (nb) => m.isShared(nb),
    close: (nb) => void m.close(nb).catch((err) => console.warn('Velkora Notes sync: an engine did not stop', err)),
    views: () => m.views() as Record<string, ShareView>,
    engineFor: (nb) => {
      const e = m.engineFor(nb);
      return e ? link(e) : undefined;
    },
    share: async (nb) => void (await m.share(nb)),
    join: async (fragment, inviter) => void (await m.join(fragment, inviter)),
    forget: (notebook) => m.forget(notebook),
    stopSharing: async (nb) => m.stopSharing(nb),
    engines: () => [...m.engines.values()].map(link),
    setOnline: (online) => m.setOnline(online),
  };
}
