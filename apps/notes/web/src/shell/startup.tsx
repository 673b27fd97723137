import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LocaleProvider, translate } from '../i18n';
import { IndexedDbNotesStore } from '../store/indexeddb';
import { MemoryNotesStore } from '../store/memory';
import { Persister } from '../store/persister';
import type { NotesStore } from '../store/types';
import type { NotesCore } from '../engine';
import type { ConvertModule } from '../bridge/converter';
import type { NotesBackend } from '../bridge/types';
import { WasmNotesBackend } from '../bridge/wasm';
import { CoreError } from '../bridge/errors';
import { NotesController, type EditorKit } from '../controller';
import { SyncCrypto, SyncManager, engineVersions, relaySocketUrl, type EngineVersionApi, type RelaySocket } from '../sync';
import { controllerLink } from '../sync/controllerLink';
import { AppFrame } from './AppFrame';
import { TabLock } from './tabLock';
import { setDesktopContext, type ShellDesktop } from '../bridge/shellDesktop';
import type { Invoke } from '../bridge/shellApi';
import type { AiAssistant } from '../ai/assistant';

export interface StartDeps {
  loadNotesCore(): Promise<NotesCore>;
  initEngine(): Promise<void>;
  isShell(): boolean;
  loadDesktop(): Promise<typeof import('../bridge/desktop')>;
  indexedDbAvailable(): boolean;
  makeLock(): TabLock;
  converterLoader?: () => Promise<ConvertModule>;
  /** The page editor's mirror and binding, once this build has them. */
  editorKit?: () => Promise<EditorKit | null>;
  /** The document engine's script API, for the sharing engines' version vectors. */
  engineApi?: () => EngineVersionApi | null;
  /** Opens the relay's WebSocket; the page's own WebSocket by default. */
  openSocket?: (url: string) => RelaySocket;
  doc: Document;
  win: Window;
}

export interface Started {
  /** None while this build has no notes core. */
  backend: NotesBackend | null;
  store: NotesStore;
  storeKind: 'shell' | 'indexeddb' | 'memory';
  persister: Persister;
  lock: TabLock;
  core: NotesCore;
  /** None while this build has no notes core. */
  ctl: NotesController | null;
  acquired: Promise<boolean>;
  /** None without a notes core or document engine. */
  sync: SyncManager | null;
}

interface RelayInfo {
  webBase?: string;
  wsUrl?: string;
}

interface DesktopSide {
  touch(notebook: string, name: string): Promise<unknown>;
  relay(): Promise<RelayInfo>;
  closeNow(): Promise<void>;
  onCloseRequested(handler: () => void): Promise<void>;
}

/**
 * Boots the page: the two modules, the store, the persister's page hooks,
 * the tab lock and the first render. A failure before the render leaves
 * "root" empty and says so on the console and beside it.
 */
export async function startApp(deps: StartDeps): Promise<Started | undefined> {
  try {
    return await boot(deps);
  } catch (err) {
    reportStartupFailure(deps.doc, err);
    return undefined;
  }
}

async function boot(deps: StartDeps): Promise<Started> {
  const [core] = await Promise.all([deps.loadNotesCore(), deps.initEngine()]);
  if (!core.available) console.warn('Velkora Notes: this build has no notes core; nothing can be opened');
  // What the desktop's assistant needs of the shell, inside one.
  let shellAi: { invoke: Invoke; desktop: ShellDesktop } | null = null;

  let store: NotesStore;
  let storeKind: Started['storeKind'];
  let backend: NotesBackend | null = null;
  let desktopSide: DesktopSide | null = null;
  let relayInfo: RelayInfo = {};
  if (deps.isShell()) {
    const desktop = await deps.loadDesktop();
    shellAi = { invoke: desktop.shellInvoke, desktop: new desktop.ShellDesktop() };
    const shell = new desktop.ShellNotesBackend();
    // A reloaded page starts from an empty notes engine.
    await resetShellEngine(shell);
    backend = shell;
    store = new desktop.ShellNotesStore();
    storeKind = 'shell';
    desktopSide = new desktop.ShellDesktop();
    relayInfo = await readRelay(desktopSide);
  } else if (deps.indexedDbAvailable()) {
    store = new IndexedDbNotesStore();
    storeKind = 'indexeddb';
  } else {
    store = new MemoryNotesStore();
    storeKind = 'memory';
  }

  if (!backend && core.module) backend = new WasmNotesBackend(core.module, deps.converterLoader);

  const persister = new Persister(store);
  const kit = backend && deps.editorKit ? await deps.editorKit() : null;
  const ctl = backend ? new NotesController(backend, store, undefined, persister, { editor: kit }) : null;
  if (ctl && desktopSide) await readyDesktop(ctl, desktopSide, relayInfo);
  const openSocket = deps.openSocket ?? ((url: string) => new (deps.win as unknown as { WebSocket: new (u: string) => RelaySocket }).WebSocket(url));
  const relayUrl = desktopSide ? (relayInfo.wsUrl ?? '') : relaySocketUrl(deps.win.location);
  const sync = ctl && core.module ? startSync(ctl, core.module, store, deps, () => openSocket(relayUrl)) : null;
  // The open page's last keystrokes go to the store with the persister's queue.
  if (ctl) ctl.installPageHooks(deps.doc, deps.win);
  else persister.installPageHooks(deps.doc, deps.win);
  if (ctl) (deps.win as unknown as { __velkoraNotes?: NotesController }).__velkoraNotes = ctl;
  const assistant = ctl && shellAi ? await readyAssistant(ctl, shellAi.desktop, shellAi.invoke) : null;

  const lock = deps.makeLock();
  lock.onLost = () => (ctl ? ctl.goReadOnly() : persister.flush());

  const root = deps.doc.getElementById('root');
  if (!root) throw new Error('the page has no element "root"');
  createRoot(root).render(
    <StrictMode>
      <LocaleProvider>
        <AppFrame ctl={ctl} lock={lock} storeKind={storeKind} assistant={assistant} />
      </LocaleProvider>
    </StrictMode>,
  );
  const acquired = lock.acquire();
  void acquired.then((held) => {
    if (held) void ctl?.start();
  });
  return { backend, store, storeKind, persister, lock, core, ctl, acquired, sync };
}

/**
 * The sharing manager over the notes core's sync functions, attached to the
 * controller before it starts, with the page's online, offline and pagehide.
 */
function startSync(ctl: NotesController, module: Record<string, unknown>, store: NotesStore, deps: StartDeps, socket: () => RelaySocket): SyncManager | null {
  const api = deps.engineApi?.() ?? null;
  if (!api || typeof module.sync_device_create !== 'function') {
    console.warn('Velkora Notes: this build cannot share notebooks');
    return null;
  }
  const manager = new SyncManager({ crypto: new SyncCrypto(module), store, host: ctl.syncHost(), socket, versions: engineVersions(api) });
  ctl.attachSync(controllerLink(manager));
  deps.win.addEventListener('online', () => manager.setOnline(true));
  deps.win.addEventListener('offline', () => manager.setOnline(false));
  deps.win.addEventListener('pagehide', () => {
    for (const e of manager.engines.values()) void e.persistNow();
  });
  return manager;
}

/** "relay_get" once; without it links have no base and the engines no relay. */
async function readRelay(desktop: DesktopSide): Promise<RelayInfo> {
  try {
    return (await desktop.relay()) ?? {};
  } catch (err) {
    console.warn('Velkora Notes: no relay setting:', err);
    return {};
  }
}

/** The desktop's links and recent list, and the close hand-shake. */
async function readyDesktop(ctl: NotesController, desktop: DesktopSide, relay: RelayInfo): Promise<void> {
  ctl.desktop = { linkBase: relay.webBase ?? '', touch: (notebook, name) => desktop.touch(notebook, name) };
  await desktop.onCloseRequested(() => void ctl.handleCloseRequest(() => desktop.closeNow()));
}

/**
 * The desktop's one assistant, its keys in the native secret store, and the
 * desktop context the Options dialog reads (relay setting and assistant).
 */
async function readyAssistant(ctl: NotesController, desktop: ShellDesktop, invoke: Invoke): Promise<AiAssistant> {
  const { createDesktopAssistant } = await import('../ai/desktop');
  const { assistant } = createDesktopAssistant(invoke, desktop, (text) => ctl.notify(text));
  try {
    setDesktopContext({ api: desktop, relay: await desktop.relay(), ai: assistant });
  } catch {
    // Without the relay setting the Options dialog has no Sharing fieldset; the start-up said why.
  }
  return assistant;
}

/**
 * "notes_reset"; a desktop build whose commands do not have it yet starts
 * without a notes engine, any other refusal stops the start-up.
 */
async function resetShellEngine(shell: { reset(): Promise<void> }): Promise<void> {
  try {
    await shell.reset();
  } catch (err) {
    if (!(err instanceof CoreError && err.message === 'Command notes_reset not found')) throw err;
    console.warn('Velkora Notes: this desktop build has no notes engine yet');
  }
}

export function reportStartupFailure(doc: Document, err: unknown): void {
  console.error('Velkora Notes: start-up failed:', err);
  const message = err instanceof Error ? err.message : String(err);
  const line = doc.createElement('p');
  line.className = 'notes-startup-error';
  line.setAttribute('role', 'alert');
  line.setAttribute('data-testid', 'startup-error');
  line.textContent = translate('notes.error.startup', { message });
  const root = doc.getElementById('root');
  if (root?.parentNode) root.parentNode.insertBefore(line, root.nextSibling);
  else doc.body.appendChild(line);
}
