// The desktop bridge: a chunk of its own, loaded only inside the shell.
export * from './shellApi';
export { ShellNotesStore, metaToJson, metaFromJson } from '../store/shell';
export { ShellNotesBackend, ShellConverter, type LaunchBatch } from './shellBackend';
export { ShellDesktop, type OpenedFolder, type RecentEntry, type RelayInfo } from './shellDesktop';
