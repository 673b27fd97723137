import type { MavoDoc } from '../../../../../libs/mavo-js/js/index';

export type EditorJson = { type: string; attrs?: Record<string, unknown>; content?: EditorJson[]; text?: string; marks?: unknown[] };

export interface TreeNode {
  id: string;
  parent?: string | null;
  kind: 'group' | 'section' | 'page';
  title: string;
  color?: string | null;
  pageDoc?: string | null;
  created?: number;
  modified?: number;
  children: TreeNode[];
}

export interface NotebookSummary {
  id: string;
  info: { name: string; color: string | null; [k: string]: unknown };
  pages?: number;
}

export interface KnownNotebook {
  id: string;
  name: string;
  color: string | null;
  open: boolean;
  lastOpened: number;
}

export interface OpenNotebook {
  summary: NotebookSummary;
  tree: TreeNode[];
}

export interface OpenedPage {
  notebookId: string;
  docId: string;
  nodeId: string;
  title: string;
  canvas: boolean;
  version?: unknown;
  mirrorPeer: string | number;
  mergeIntervalSecs: number;
}

export interface RecentPage {
  notebook: string;
  docId: string;
  title: string;
  at: number;
}

export interface Selection {
  notebook: string | null;
  section: string | null;
  page: string | null;
}

export interface NotesSettings {
  theme: 'system' | 'light' | 'dark';
  pageWidth: 'normal' | 'wide';
  zoom: number;
  navWidth: number;
  navOpen: boolean;
  persistHintDismissed: boolean;
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: NotesSettings = {
  theme: 'system',
  pageWidth: 'normal',
  zoom: 1,
  navWidth: 300,
  navOpen: true,
  persistHintDismissed: false,
};

export interface TreeOp {
  notebook: string;
  at: number;
}

export interface TagDef {
  id: string;
  kind: string;
  label: string;
  icon?: string;
  color?: string;
}

export interface BusyState {
  label: string;
  done: number;
  total: number;
  cancellable?: boolean;
}

export interface ImportFile {
  name: string;
  bytes: Uint8Array;
}

export interface ImportSummary {
  files: { name: string; warnings: unknown[]; error?: string }[];
  notebooks: number;
  sections: number;
  pages: number;
  images: number;
  attachments: number;
  open: { notebook: string; page: string | null; kind: 'notebook' | 'section' | 'page' } | null;
  cancelled: boolean;
}

export interface TaskEntry {
  notebookId: string;
  docId: string;
  pageTitle: string;
  text: string;
  checked: boolean;
  block?: string;
  tags?: string[];
  path: number[];
}

export type View = 'page' | 'tasks' | 'recycleBin';

/** What the sharing manager shows of one share; the controller reads `phase`, `role` and `names`. */
export interface ShareView {
  notebook?: string;
  localId?: string;
  phase?: string;
  error?: string | null;
  role?: string | null;
  members?: unknown[];
  names?: Record<string, string>;
  joins?: unknown[];
  peers?: unknown[];
  pending?: number;
  inviter?: string;
  [key: string]: unknown;
}

export interface ControllerState {
  phase: 'loading' | 'ready' | 'failed';
  known: KnownNotebook[];
  notebooks: OpenNotebook[];
  notebook: string | null;
  section: string | null;
  page: string | null;
  opened: OpenedPage | null;
  mirror: PageMirror | null;
  view: View;
  recycle: unknown[];
  tags: Record<string, TagDef[]>;
  tasks: TaskEntry[];
  taskFilter: string;
  taskTag: string | null;
  panel: string | null;
  focus: { docId: string; path: number[]; at: number } | null;
  find: { docId: string; query: string; at: number } | null;
  /** The page node `createPage` just opened: its view puts the focus in the title once. */
  created: string | null;
  readOnly: boolean;
  recent: RecentPage[];
  settings: NotesSettings;
  storage: 'unknown' | 'persisted' | 'denied';
  warnings: unknown[];
  error: string | null;
  canUndo: boolean;
  canRedo: boolean;
  busy: BusyState | null;
  importResult: ImportSummary | null;
  shares: Record<string, ShareView>;
  profile: { name: string } | null;
  device: string | null;
  joinRequests: { localId: string; join: { inviteId: string; [k: string]: unknown } }[];
  shareNotice: Record<string, 'removed' | 'stopped'>;
}

/** What the page mirror needs of the controller. */
export interface MirrorHost {
  genesis: Uint8Array;
  exportUpdates(docId: string, versionVector: Uint8Array): Promise<Uint8Array>;
  importUpdates(docId: string, bytes: Uint8Array): Promise<void>;
}

/** The replica of one open page, as the controller uses it. */
export interface PageMirror {
  readonly docId: string;
  readonly doc: MavoDoc;
  shipDelay: number;
  onLocalUpdate?: (() => void) | null;
  settle(): Promise<void>;
  pull(): Promise<void>;
  dispose(): void;
}

/** Container constructors of the engine's script API. */
export interface EngineContainers {
  MavoMap: new () => unknown;
  MavoList: new () => unknown;
  MavoMovableList: new () => unknown;
  isContainer(v: unknown): boolean;
}

/** The page editor's pieces the controller stands on: the mirror and the binding over its schema. */
export interface EditorKit {
  openMirror(page: OpenedPage, host: MirrorHost): Promise<PageMirror>;
  /** The replica's "doc" map as editor JSON. */
  readContent(doc: MavoDoc): EditorJson;
  /** Replaces the replica's "doc" map with the editor JSON. */
  writeContent(doc: MavoDoc, json: EditorJson): void;
  engine: EngineContainers;
}

/** The editor's history, as the page view hands it over. */
export interface EditorHistory {
  canUndo(): boolean;
  canRedo(): boolean;
  undo(): boolean;
  redo(): void;
}

export interface PageHooks {
  setChecked(path: number[], value: boolean): boolean;
}

/** Object URLs of stored blobs by notebook and blob id. */
export interface BlobUrls {
  remember(notebook: string, id: string, bytes: Uint8Array, type?: string): string;
  cached(notebook: string, id: string): string | null;
  url(notebook: string, id: string): Promise<string | null>;
  clear(): void;
}

export interface DesktopHooks {
  linkBase: string;
  touch(notebook: string, name: string): Promise<unknown>;
}

export interface LaunchFiles {
  take(): Promise<{ files: ImportFile[]; unsupported: string[]; failed: string[] }>;
  subscribe(callback: () => void): () => void;
}

// ---- sharing ----

export interface SyncEngineLike {
  invite(role: string): Promise<{ fragment: string }>;
  admit(inviteId: string): Promise<void>;
  decline(inviteId: string): Promise<void>;
  removeDevice(deviceId: string): Promise<void>;
  setRole(deviceId: string, role: string): Promise<void>;
  setPresence(docId: string, presence: unknown): void;
  fetchBlob(id: string): Promise<Uint8Array | null | undefined>;
  persistNow(): Promise<void>;
}

export interface SyncCallbacks {
  onChange?: () => void;
  onJoinRequest?: (localId: string, join: { inviteId: string; [k: string]: unknown }) => void;
  onAdopted?: () => void;
  onRemoved?: (localId: string) => void;
  onStopped?: (localId: string, wasOwner: boolean) => void;
}

/** What the controller uses of the sharing manager. */
export interface SyncManagerLike {
  callbacks: SyncCallbacks;
  init(): Promise<void>;
  readonly device: string | null;
  readonly profile: { name: string } | null;
  ensureDevice(): Promise<void>;
  setProfile(name: string): Promise<void>;
  startOpen(isOpen: (localId: string) => boolean): void;
  changed(notebook: string, docs: string[], blobs: string[]): void;
  isShared(notebook: string): boolean;
  close(notebook: string): void;
  views(): Record<string, ShareView>;
  engineFor(notebook: string): SyncEngineLike | null | undefined;
  share(notebook: string): Promise<void>;
  join(fragment: string, inviter: string): Promise<void>;
  forget(notebook: string): Promise<void>;
  stopSharing(notebook: string): Promise<boolean>;
  engines(): SyncEngineLike[];
  setOnline?(online: boolean): void;
}

/** What a sharing engine may ask of the controller. */
export interface SyncHost {
  localDocs(notebook: string): string[];
  priorityDocs(notebook: string): string[];
  hasNotebook(notebook: string): boolean;
  versionVector(doc: string): Promise<Uint8Array>;
  exportSince(doc: string, versionVector: Uint8Array): Promise<Uint8Array>;
  exportChunks(doc: string, versionVector: Uint8Array, maxBytes: number): Promise<Uint8Array[]>;
  importRemote(notebook: string, doc: string, bytes: Uint8Array, isNotebookDoc: boolean): Promise<void>;
  adoptNotebook(notebook: string, updates: Uint8Array[]): Promise<void>;
  readBlob(notebook: string, id: string): Promise<Uint8Array | undefined>;
  blobIds(notebook: string): Promise<string[]>;
  storeBlob(notebook: string, id: string, bytes: Uint8Array): Promise<void>;
  displayName(): string;
}

export const READ_ONLY_REQUESTS: ReadonlySet<string> = new Set([
  'listNotebooks', 'getTree', 'recycleBin', 'tags', 'search', 'tasks', 'backlinks', 'referencedBlobs', 'history',
  'checkoutPreview', 'openPage', 'closePage', 'importContext', 'pageExportSource', 'sectionExportSource',
]);

export const SHARE_EXEMPT_REQUESTS: ReadonlySet<string> = new Set([
  'hello', 'createNotebook', 'openNotebook', 'closeNotebook', 'listNotebooks', 'exportPage', 'exportSection',
]);

export const RECENT_LIMIT = 10;
/** The engine keeps deleted nodes for 60 days. */
export const PURGE_HORIZON = 1440 * 3600 * 1000;
export const UI_YIELD_MS = 16;
export const SHARED_SHIP_DELAY = 10;
export const TREE_REFRESH_MS = 30;
export const WRITER_ROLES: ReadonlySet<string> = new Set(['owner', 'coOwner', 'edit']);
