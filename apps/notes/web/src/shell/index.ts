export * from './flags';
export { TabLock, TAB_CHANNEL, type LockState, type LockChannel } from './tabLock';
export { TabLockDialog, type LockController } from './TabLockDialog';
export { welcomeContent, welcomeNames, WELCOME_SECTION_COLOR, type EditorNode } from './welcome';
export { startApp, reportStartupFailure, type StartDeps, type Started } from './startup';
