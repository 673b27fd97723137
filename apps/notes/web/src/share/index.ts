export { SyncStateIndicator } from './SyncStateIndicator';
export { parseJoinLink, syncErrorText } from './syncText';
export { JoinToasts, type PendingJoin } from './JoinToasts';
export { ShareDialog, INVITE_KINDS, editableRow, needsCoOwnerHint } from './ShareDialog';
export { ShareNameForm } from './ShareNameForm';
export { ShareBanners, ShareButton } from './ShareBanners';
export { JoinFlow, JoinLinkDialog } from './JoinFlow';
export { shareRenderers } from './renderers';
export type { ShareControl } from './control';
