// Free canvas pages in the page replica: "meta"."canvas" marks one, the
// movable list "canvas" holds the items (lowest first), "ink" the strokes.
import { isListLike, isMapLike, newId, type Bounds } from './inkModel';

/** Stored lengths are points; the surface works in CSS px. */
export const PX_PER_PT = 4 / 3;
export const GRID = 8;
export const DRAG_THRESHOLD = 4;
export const MIN_BOX_WIDTH = 40;
export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.25;
export const NEW_BOX_WIDTH_PT = 300;
export const CANVAS_BOX_WIDTH_PT = 510;
/** Items drawn without a size. */
export const DEFAULT_ITEM_PX = { w: 128, h: 96 };
// Display clamps: a peer's stray numbers can neither hide an item above or
// left of the origin nor grow the surface without bound. Stored values stay.
const MAX_POS_PT = 1_000_000;
const MAX_SIZE_PT = 100_000;

export type ItemKind = 'text' | 'image' | 'attachment' | string;

export interface CanvasItem {
  id: string;
  kind: ItemKind;
  x: number;
  y: number;
  w: number;
  h: number;
  blob: string | null;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
function num(v: unknown, max: number): number {
  const n = typeof v === 'bigint' ? Number(v) : v;
  if (typeof n !== 'number' || !Number.isFinite(n)) return 0;
  return Math.min(max, Math.max(0, n));
}

/** One item from a "canvas" entry; null for an entry that is not a map. */
export function readItem(entry: unknown): CanvasItem | null {
  let get: (k: string) => unknown;
  if (isMapLike(entry)) get = (k) => entry.get(k);
  else if (entry && typeof entry === 'object' && !Array.isArray(entry) && typeof (entry as { kind?: unknown }).kind !== 'function')
    get = (k) => (entry as Record<string, unknown>)[k];
  else return null;
  const blob = get('blob');
  return {
    id: str(get('id')),
    kind: str(get('kind')),
    x: num(get('x'), MAX_POS_PT),
    y: num(get('y'), MAX_POS_PT),
    w: num(get('w'), MAX_SIZE_PT),
    h: num(get('h'), MAX_SIZE_PT),
    blob: typeof blob === 'string' ? blob : null,
  };
}

export function readItems(list: unknown): CanvasItem[] {
  const out: CanvasItem[] = [];
  const each = (e: unknown) => {
    const item = readItem(e);
    if (item) out.push(item);
  };
  if (Array.isArray(list)) list.forEach(each);
  else if (isListLike(list)) for (let i = 0; i < list.length; i++) each(list.get(i));
  return out;
}

export const isCanvasFlag = (v: unknown): boolean => v === true;

/**
 * The box of every top-level block: the first block naming an existing
 * text item starts; a stray value joins the box before it; blocks before the
 * first valid one take the first valid box. '' is the implicit box.
 */
export function assignBoxes(values: readonly (string | null | undefined)[], ids: ReadonlySet<string>): string[] {
  const first = values.find((v): v is string => typeof v === 'string' && ids.has(v));
  if (first === undefined) return values.map(() => '');
  let current = first;
  return values.map((v) => {
    if (typeof v === 'string' && ids.has(v)) current = v;
    return current;
  });
}

export const clampZoom = (z: number): number => Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number.isFinite(z) ? z : 1)) * 100) / 100;

export const snap = (v: number, alt: boolean): number => (alt ? v : Math.round(v / GRID) * GRID);

/** The new order: the others then S ("front"), or S then the others ("back"). */
export function reorderIds(order: readonly string[], selected: ReadonlySet<string>, where: 'front' | 'back'): string[] {
  const s = order.filter((id) => selected.has(id));
  const rest = order.filter((id) => !selected.has(id));
  return where === 'front' ? [...rest, ...s] : [...s, ...rest];
}

/** Union of rectangles; null for none. */
export function unionBounds(list: readonly Bounds[]): Bounds | null {
  if (!list.length) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const b of list) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** Rectangle in px of a picture or file item (a missing size draws 96 × 72 pt). */
export function itemRect(item: CanvasItem): Bounds {
  const sized = item.w > 0 && item.h > 0;
  return { x: item.x * PX_PER_PT, y: item.y * PX_PER_PT, w: sized ? item.w * PX_PER_PT : DEFAULT_ITEM_PX.w, h: sized ? item.h * PX_PER_PT : DEFAULT_ITEM_PX.h };
}

export interface FlowGroup<B> {
  x: number;
  y: number;
  blocks: B[];
}

/** Groups sorted top to bottom, then left to right; equal places keep their order. */
export function flowOrder<B>(groups: FlowGroup<B>[]): B[] {
  return groups
    .map((g, i) => ({ g, i }))
    .sort((a, b) => a.g.y - b.g.y || a.g.x - b.g.x || a.i - b.i)
    .flatMap((e) => e.g.blocks);
}

export const newItemId = (): string => newId('c');
export const newStrokeId = (): string => newId('s');

// ---- undo grouping ----

export interface UndoLike {
  setMergeInterval(ms: number): void;
  groupStart(): void;
  groupEnd(): void;
}

export const MERGE_INTERVAL_MS = 1000;

/**
 * Canvas edits change the engine directly, so each is one undo step by hand.
 * An isolated step leaves merging off until the editor's next commit has
 * gone through, so typing never merges into it; a step with isolate false
 * (a new text box) merges with the first typing.
 */
export class CanvasSteps {
  private depth = 0;
  private lastIsolated = false;

  constructor(
    private readonly doc: { commit(origin?: string): void },
    private readonly undo: UndoLike,
  ) {}

  step<T>(action: () => T, options: { isolate?: boolean } = {}): T {
    if (this.depth) return action();
    const isolate = options.isolate !== false;
    this.undo.setMergeInterval(0);
    this.undo.groupStart();
    this.depth++;
    try {
      const out = action();
      this.doc.commit();
      return out;
    } finally {
      this.depth--;
      this.undo.groupEnd();
      this.lastIsolated = isolate;
      if (!isolate) this.undo.setMergeInterval(MERGE_INTERVAL_MS);
    }
  }

  afterForeignCommit(): void {
    if (!this.lastIsolated || this.depth) return;
    this.lastIsolated = false;
    this.undo.setMergeInterval(MERGE_INTERVAL_MS);
  }
}

const stepsByDoc = new WeakMap<object, CanvasSteps>();

/** The one CanvasSteps of a page replica. */
export function canvasSteps(mirror: { doc: { commit(origin?: string): void }; undo: UndoLike }): CanvasSteps {
  let s = stepsByDoc.get(mirror.doc);
  if (!s) {
    s = new CanvasSteps(mirror.doc, mirror.undo);
    stepsByDoc.set(mirror.doc, s);
  }
  return s;
}

// ---- gesture arithmetic (surface px) ----

/** The offset that puts the anchor on the grid after the pointer's travel. */
export function moveOffset(anchor: { x: number; y: number }, travel: { x: number; y: number }, alt: boolean): { dx: number; dy: number } {
  return { dx: snap(anchor.x + travel.x, alt) - anchor.x, dy: snap(anchor.y + travel.y, alt) - anchor.y };
}

export const resizedWidth = (startWidth: number, travel: number, alt: boolean): number => Math.max(MIN_BOX_WIDTH, snap(startWidth, alt) + travel);

/** A click's new box: its top-left a little up and left of the point, snapped, at least 0, in points. */
export function newBoxAt(x: number, y: number, alt: boolean): { x: number; y: number } {
  return { x: (Math.max(0, snap(x - 4, alt)) * 3) / 4, y: (Math.max(0, snap(y - 10, alt)) * 3) / 4 };
}

/** Stored position of a moved item: never left of or above the origin. */
export const movedPosition = (px: number, offset: number): number => Math.max(0, ((px + offset) * 3) / 4);
