export {
  SyncCrypto,
  type InviteCreated,
  type JoinRecord,
  type JoinStarted,
  type JoiningStatus,
  type MemberEntry,
  type MemberStatus,
  type PendingInvite,
  type RelayCodeName,
  type Role,
  type SyncEvent,
  type SyncStatus,
} from './crypto';
export { SharingFieldset, type SharingDesktop } from './SharingFieldset';
export {
  CHUNK_BYTES,
  NOTEBOOK_DOC,
  SyncEngine,
  canManage,
  canWrite,
  freshState,
  type EngineListener,
  type EngineOptions,
  type OutboxEntry,
  type PeerPresence,
  type Phase,
  type RelaySocket,
  type SyncHost,
  type SyncState,
  type VersionCodec,
} from './engine';
export { engineVersions, type EngineVersionApi } from './versions';
export {
  SyncManager,
  initials,
  parseInviteFragment,
  peerColor,
  relaySocketUrl,
  type ManagerOptions,
  type ShareRecord,
  type ShareView,
} from './manager';
