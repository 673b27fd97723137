// The engine's script API. Text positions, lengths and delta counts are
// UTF-16 code units, except the counts of text diffs in events, which are
// Unicode scalar values.

/** null, booleans, numbers (safe integers are stored as 64-bit integers),
 * bigints within 64 bits, strings, bytes, arrays and plain objects. 64-bit
 * integers read back as numbers within ±(2^53 − 1) and as bigints beyond. */
export type Value = null | boolean | number | bigint | string | Uint8Array | Value[] | { [key: string]: Value };

export type ContainerID = string;
export type PeerID = `${number}`;

export interface InitOptions {
  /** The module's bytes (node); the page fetches it beside the script. */
  wasmBinary?: Uint8Array | ArrayBuffer;
  locateFile?: (path: string, prefix: string) => string;
}

/** Instantiates the engine; call once before anything else. */
export function init(options?: InitOptions): Promise<void>;

export type Container = MavoMap | MavoList | MavoMovableList | MavoText | MavoTree | MavoCounter | MavoUnknown;
export type ValueOrContainer = Value | Container;

export function isContainer(v: unknown): v is Container;

declare abstract class ContainerBase {
  /** The container's id; throws for a container not yet attached. */
  readonly id: ContainerID;
  kind(): 'Map' | 'List' | 'Text' | 'Tree' | 'MovableList' | 'Counter' | 'Unknown';
  isAttached(): boolean;
  isDeleted(): boolean;
  toJSON(): any;
  /** Internal: the container and everything below it in one call, a text as its styled runs. */
  _readDeep(): DeepRead;
}

/** A container read whole; its entries are plain values or containers read the same way. */
export interface DeepRead {
  container: Container;
  value: { [key: string]: DeepEntry } | DeepEntry[] | { insert: string; attributes?: { [key: string]: Value } }[] | Value;
}
export type DeepEntry = Value | DeepRead;

export class MavoMap extends ContainerBase {
  /** A new container, attached by a parent's container insert. */
  constructor();
  get(key: string): ValueOrContainer | undefined;
  set(key: string, value: Value): void;
  delete(key: string): void;
  setContainer<C extends MavoMap | MavoList | MavoMovableList | MavoText>(key: string, child: C): C;
  keys(): string[];
  readonly size: number;
}

export class MavoList extends ContainerBase {
  constructor();
  readonly length: number;
  get(index: number): ValueOrContainer | undefined;
  insert(index: number, value: Value): void;
  delete(index: number, len: number): void;
  insertContainer<C extends MavoMap | MavoList | MavoMovableList | MavoText>(index: number, child: C): C;
  pushContainer<C extends MavoMap | MavoList | MavoMovableList | MavoText>(child: C): C;
}

export class MavoMovableList extends MavoList {
  set(index: number, value: Value): void;
  /** Afterwards the element stands at `to`. */
  move(from: number, to: number): void;
}

export interface TextRange {
  start: number;
  end: number;
}

export type TextDeltaItem =
  | { insert: string; attributes?: { [key: string]: Value } }
  | { retain: number; attributes?: { [key: string]: Value } }
  | { delete: number };

export class MavoText extends ContainerBase {
  constructor();
  toString(): string;
  readonly length: number;
  insert(pos: number, text: string): void;
  delete(pos: number, len: number): void;
  mark(range: TextRange, key: string, value: Value): void;
  unmark(range: TextRange, key: string): void;
  /** One insert per run of equal attributes. */
  toDelta(): { insert: string; attributes?: { [key: string]: Value } }[];
  applyDelta(delta: TextDeltaItem[]): void;
  /** side: -1 left, 0 middle, 1 right. */
  getCursor(pos: number, side?: -1 | 0 | 1): Cursor | undefined;
}

export class MavoTree extends ContainerBase {}
export class MavoCounter extends ContainerBase {}
export class MavoUnknown extends ContainerBase {}

export type Diff =
  | { type: 'list'; diff: ({ insert: ValueOrContainer[] } | { retain: number } | { delete: number })[] }
  | { type: 'text'; diff: TextDeltaItem[] }
  | { type: 'map'; updated: { [key: string]: ValueOrContainer | undefined } }
  | { type: 'tree' }
  | { type: 'counter'; increment: number }
  | { type: 'unknown' };

export interface ContainerDiff {
  target: ContainerID;
  /** Keys and indices from the root to the target. */
  path: (string | number)[];
  diff: Diff;
}

export interface EventBatch {
  by: 'local' | 'import' | 'checkout';
  origin: string;
  events: ContainerDiff[];
}

export interface Change {
  peer: PeerID;
  counter: number;
  lamport: number;
  /** Operations of the change. */
  length: number;
  /** Seconds. */
  timestamp: number;
}

export interface CursorPos {
  offset: number;
  side: -1 | 0 | 1;
  /** Set when the character the cursor named is gone: a cursor for the same place. */
  update?: Cursor;
}

export type TextStyleConfig = { [mark: string]: { expand: 'before' | 'after' | 'both' | 'none' } };

export class MavoDoc {
  /** An empty document with a random peer id. */
  constructor();
  /** Releases the engine's document; later use throws. */
  free(): void;
  setPeerId(peer: bigint | PeerID | string): void;
  readonly peerIdStr: PeerID;
  setRecordTimestamp(on: boolean): void;
  setChangeMergeInterval(seconds: number): void;
  import(bytes: Uint8Array): void;
  export(options: { mode: 'update'; from?: VersionVector } | { mode: 'snapshot' }): Uint8Array;
  oplogVersion(): VersionVector;
  commit(origin?: string | { origin?: string }): void;
  /** Returns the unsubscribe function. */
  subscribe(callback: (batch: EventBatch) => void): () => void;
  subscribeLocalUpdates(callback: (bytes: Uint8Array) => void): () => void;
  getMap(name: string): MavoMap;
  getList(name: string): MavoList;
  getMovableList(name: string): MavoMovableList;
  getText(name: string): MavoText;
  getContainerById(id: ContainerID): Container | undefined;
  configTextStyle(styles: TextStyleConfig): void;
  getCursorPos(cursor: Cursor): CursorPos | undefined;
  getAllChanges(): Map<PeerID, Change[]>;
  getChangedContainersIn(id: { peer: PeerID | bigint; counter: number }, len: number): ContainerID[];
  toJSON(): any;
}

export class VersionVector {
  /** A peer missing from the map counts as counter 0. */
  constructor(entries?: Map<PeerID | string | bigint, number> | { [peer: string]: number } | null);
  static decode(bytes: Uint8Array): VersionVector;
  encode(): Uint8Array;
  toJSON(): Map<PeerID, number>;
  get(peer: PeerID | string | bigint): number | undefined;
}

export interface ImportBlobMetadata {
  partialStartVersionVector: VersionVector;
  partialEndVersionVector: VersionVector;
  startFrontiers: { peer: PeerID; counter: number }[];
  startTimestamp: number;
  endTimestamp: number;
  changeNum: number;
  mode: 'update' | 'snapshot' | 'shallow-snapshot';
}

export function decodeImportBlobMeta(bytes: Uint8Array, checkChecksum?: boolean): ImportBlobMetadata;

export class Cursor {
  /** Bad bytes throw. */
  static decode(bytes: Uint8Array): Cursor;
  encode(): Uint8Array;
  containerId(): ContainerID;
  side(): -1 | 0 | 1;
}

export interface UndoManagerOptions {
  /** Milliseconds; consecutive steps closer than this merge. Default 1000. */
  mergeInterval?: number;
  /** Default 100. */
  maxUndoSteps?: number;
  /** Commits whose origin begins with one of these are never steps. */
  excludeOriginPrefixes?: string[];
}

export class UndoManager {
  constructor(doc: MavoDoc, options?: UndoManagerOptions);
  free(): void;
  undo(): boolean;
  redo(): boolean;
  canUndo(): boolean;
  canRedo(): boolean;
  /** Milliseconds; applies to the following checkpoints. */
  setMergeInterval(ms: number): void;
  /** Commits between groupStart and groupEnd form one step. */
  groupStart(): void;
  groupEnd(): void;
  /** The returned value is kept with the new step. */
  setOnPush(fn: ((kind: 'undo' | 'redo') => Value | undefined) | null): void;
  /** Called after a step was undone or redone, with its value. */
  setOnPop(fn: ((kind: 'undo' | 'redo', value: Value | undefined) => void) | null): void;
}

export interface EphemeralChange {
  by: 'local' | 'import' | 'timeout';
  added: string[];
  updated: string[];
  removed: string[];
}

export class EphemeralStore {
  /** States live `timeout` ms (default 30 000) after they last arrived here. */
  constructor(timeout?: number, options?: { now?: () => number });
  destroy(): void;
  set(key: string, value: Value): void;
  delete(key: string): void;
  get(key: string): Value | undefined;
  getAllStates(): { [key: string]: Value };
  keys(): string[];
  encode(key: string): Uint8Array;
  encodeAll(): Uint8Array;
  /** Bad bytes throw and change nothing. */
  apply(bytes: Uint8Array): void;
  subscribe(callback: (change: EphemeralChange) => void): () => void;
  subscribeLocalUpdates(callback: (bytes: Uint8Array) => void): () => void;
}
