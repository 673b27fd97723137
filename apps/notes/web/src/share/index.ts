export { SyncStateIndicator } from './SyncStateIndicator';
export { parseJoinLink, syncErrorText } from './syncText';
