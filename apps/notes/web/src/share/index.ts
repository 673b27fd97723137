export { SyncStateIndicator } from './SyncStateIndicator';
export { parseJoinLink, syncErrorText } from './syncText';
export { JoinToasts, type PendingJoin } from './JoinToasts';
