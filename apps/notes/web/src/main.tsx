import './kit/theme.css';
import './style.css';
import { initEngine, loadNotesCore } from './engine';
import { IndexedDbNotesStore } from './store/indexeddb';
import { isShell } from './shell/flags';
import { startApp } from './shell/startup';
import { TabLock } from './shell/tabLock';
import { workerConverterLoader } from './bridge/wasm';

void startApp({
  loadNotesCore,
  initEngine,
  isShell,
  loadDesktop: () => import('./bridge/desktop'),
  indexedDbAvailable: () => IndexedDbNotesStore.available,
  makeLock: () => TabLock.browser(),
  converterLoader: workerConverterLoader(),
  doc: document,
  win: window,
});
