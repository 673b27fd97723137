import './kit/theme.css';
import './style.css';
import { engineApi, initEngine, loadNotesCore } from './engine';
import { IndexedDbNotesStore } from './store/indexeddb';
import { isShell } from './shell/flags';
import { startApp } from './shell/startup';
import { TabLock } from './shell/tabLock';
import { workerConverterLoader } from './bridge/wasm';
import type { EditorKit } from './controller';

void startApp({
  loadNotesCore,
  initEngine,
  isShell,
  loadDesktop: () => import('./bridge/desktop'),
  indexedDbAvailable: () => IndexedDbNotesStore.available,
  makeLock: () => TabLock.browser(),
  converterLoader: workerConverterLoader(),
  editorKit: async () => (await import('./editor')).editorKit as unknown as EditorKit,
  engineApi: () => engineApi(),
  doc: document,
  win: window,
});
