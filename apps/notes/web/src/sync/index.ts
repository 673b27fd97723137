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
