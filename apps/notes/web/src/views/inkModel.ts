// Ink strokes as the page stores them ("ink": one map per stroke, points as a
// flat x, y, p list in tenths of a point) and their geometry on screen.

/** One stored unit: a tenth of a point, in CSS px. */
export const INK_UNIT = 4 / 30;
/** Points of one stroke used for drawing and hit tests; the record keeps all of them. */
export const MAX_DRAWN_POINTS = 20_000;
const CACHE_LIMIT = 20_000;

export type InkTool = 'pen' | 'highlighter';

export interface Stroke {
  id: string;
  tool: string;
  color: string;
  width: number;
  /** The stored flat list, rounded; non-numbers read as 0. */
  points: number[];
}

export interface InkPoint {
  x: number;
  y: number;
  p: number;
}

export interface Bounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const PEN_COLORS: readonly { color: string; key: string }[] = [
  { color: '#000000', key: 'notes.color.black' },
  { color: '#7719AA', key: 'notes.color.purple' },
  { color: '#2B579A', key: 'notes.color.blue' },
  { color: '#217346', key: 'notes.color.green' },
  { color: '#C2410C', key: 'notes.color.orange' },
  { color: '#E81123', key: 'notes.color.red' },
  { color: '#0078D4', key: 'notes.color.lightBlue' },
  { color: '#808080', key: 'notes.color.gray' },
];
export const HIGHLIGHTER_COLORS: readonly { color: string; key: string }[] = [
  { color: '#FFEB3B', key: 'notes.color.yellow' },
  { color: '#76FF03', key: 'notes.color.lime' },
  { color: '#18FFFF', key: 'notes.color.cyan' },
  { color: '#FF4081', key: 'notes.color.pink' },
  { color: '#FFAB40', key: 'notes.color.orange' },
];
export const PEN_WIDTHS: readonly number[] = [10, 20, 40];
export const HIGHLIGHTER_WIDTHS: readonly number[] = [80, 120, 180];
export const WIDTH_KEYS: readonly string[] = ['notes.ink.fine', 'notes.ink.medium', 'notes.ink.thick'];

export function colorKey(color: string): string {
  const c = color.toUpperCase();
  return (PEN_COLORS.find((e) => e.color === c) ?? HIGHLIGHTER_COLORS.find((e) => e.color === c))?.key ?? 'notes.color.black';
}

// ---- preferences ----

export const INK_PREFS_KEY = 'velkora.notes.ink';

export interface InkPrefs {
  penColor: string;
  penWidth: number;
  hlColor: string;
  hlWidth: number;
}

export const DEFAULT_INK_PREFS: Readonly<InkPrefs> = { penColor: '#000000', penWidth: 20, hlColor: '#FFEB3B', hlWidth: 120 };

const inPalette = (palette: readonly { color: string }[], v: string) => palette.some((e) => e.color === v.toUpperCase());

/**
 * Stored preferences: a value is taken only with the default's type and
 * inside its tool's palette or width list, so every stored stroke gets a
 * colour of "#" and six hex digits.
 */
export function readInkPrefs(raw: string | null): InkPrefs {
  const out = { ...DEFAULT_INK_PREFS };
  let parsed: unknown = null;
  try {
    parsed = raw === null ? null : JSON.parse(raw);
  } catch {
    parsed = null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  const o = parsed as Record<string, unknown>;
  if (typeof o.penColor === 'string' && inPalette(PEN_COLORS, o.penColor)) out.penColor = o.penColor.toUpperCase();
  if (typeof o.hlColor === 'string' && inPalette(HIGHLIGHTER_COLORS, o.hlColor)) out.hlColor = o.hlColor.toUpperCase();
  if (typeof o.penWidth === 'number' && PEN_WIDTHS.includes(o.penWidth)) out.penWidth = o.penWidth;
  if (typeof o.hlWidth === 'number' && HIGHLIGHTER_WIDTHS.includes(o.hlWidth)) out.hlWidth = o.hlWidth;
  return out;
}

// ---- reading ----

interface MapLike {
  kind(): string;
  get(key: string): unknown;
}
interface ListLike {
  kind(): string;
  readonly length: number;
  get(index: number): unknown;
  toJSON?(): unknown;
}

const kindOf = (v: unknown): string | null =>
  v !== null && typeof v === 'object' && typeof (v as MapLike).kind === 'function' ? (v as MapLike).kind() : null;
export const isMapLike = (v: unknown): v is MapLike => kindOf(v) === 'Map';
export const isListLike = (v: unknown): v is ListLike => kindOf(v) === 'List' || kindOf(v) === 'MovableList';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => {
  const n = typeof v === 'bigint' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
};

function readPoints(v: unknown): number[] {
  let arr: unknown[] = [];
  if (Array.isArray(v)) arr = v;
  else if (isListLike(v)) {
    const j = v.toJSON?.();
    if (Array.isArray(j)) arr = j;
    else for (let i = 0; i < v.length; i++) arr.push(v.get(i));
  }
  const out = new Array<number>(arr.length);
  for (let i = 0; i < arr.length; i++) out[i] = Math.round(num(arr[i]));
  return out;
}

/** One stroke from an "ink" entry (an engine map or plain JSON); null for an entry that is not a map. */
export function readStroke(entry: unknown): Stroke | null {
  let get: (k: string) => unknown;
  if (isMapLike(entry)) get = (k) => entry.get(k);
  else if (entry && typeof entry === 'object' && !Array.isArray(entry) && kindOf(entry) === null) get = (k) => (entry as Record<string, unknown>)[k];
  else return null;
  return {
    id: str(get('id')),
    tool: str(get('tool')) || 'pen',
    color: str(get('color')) || '#000000',
    width: Math.max(1, Math.round(num(get('width')))),
    points: readPoints(get('points')),
  };
}

/** Every stroke of the list, skipping entries that are not maps. */
export function readStrokes(list: unknown): Stroke[] {
  const out: Stroke[] = [];
  if (Array.isArray(list)) {
    for (const e of list) {
      const s = readStroke(e);
      if (s) out.push(s);
    }
  } else if (isListLike(list)) {
    for (let i = 0; i < list.length; i++) {
      const s = readStroke(list.get(i));
      if (s) out.push(s);
    }
  }
  return out;
}

/** The points drawn: at most MAX_DRAWN_POINTS, chosen evenly, first and last kept. */
/** Points walked three at a time while x and y are there. */
export const pointCount = (points: readonly number[]): number => Math.floor(points.length / 3) + (points.length % 3 === 2 ? 1 : 0);

/** The points drawn: at most MAX_DRAWN_POINTS, chosen evenly, first and last kept. */
export function decodePoints(points: readonly number[]): InkPoint[] {
  const count = pointCount(points);
  const pointAt = (i: number): InkPoint => {
    const p = points[i * 3 + 2];
    return { x: points[i * 3] * INK_UNIT, y: points[i * 3 + 1] * INK_UNIT, p: (p === undefined ? 128 : p) / 255 };
  };
  if (count <= MAX_DRAWN_POINTS) {
    const out = new Array<InkPoint>(count);
    for (let i = 0; i < count; i++) out[i] = pointAt(i);
    return out;
  }
  const out = new Array<InkPoint>(MAX_DRAWN_POINTS);
  const step = (count - 1) / (MAX_DRAWN_POINTS - 1);
  for (let k = 0; k < MAX_DRAWN_POINTS; k++) out[k] = pointAt(Math.round(k * step));
  return out;
}

export const strokeWidthPx = (s: Pick<Stroke, 'width'>): number => Math.max(0.5, s.width * INK_UNIT);

export function pointRadius(tool: string, w: number, p: number): number {
  return tool === 'highlighter' ? w / 2 : Math.max(0.25, (w / 2) * (0.4 + 1.2 * p));
}

/** Pressure of an input sample. */
export function samplePressure(pointerType: string, pressure: number | undefined): number {
  if (pointerType === 'mouse' || !(typeof pressure === 'number' && pressure > 0)) return 0.5;
  return Math.min(1, pressure);
}

// ---- outlines ----

/** One decimal, shortest form: 12, 12.5, -0.3. */
export function fmt(v: number): string {
  const r = Math.round(v * 10) / 10;
  return String(r === 0 ? 0 : r);
}

const pt = (p: { x: number; y: number }) => `${fmt(p.x)} ${fmt(p.y)}`;

function chain(points: { x: number; y: number }[]): string {
  let out = '';
  const n = points.length - 1;
  for (let i = 1; i < n; i++) {
    const a = points[i];
    const b = points[i + 1];
    out += `Q${pt(a)} ${pt({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 })}`;
  }
  return `${out}L${pt(points[n])}`;
}

/** The filled outline of a stroke, following the pen's pressure. */
export function strokeOutline(stroke: Pick<Stroke, 'tool' | 'width' | 'points'>): string {
  const w = strokeWidthPx(stroke);
  const decoded = decodePoints(stroke.points);
  if (!decoded.length) return '';
  const pen = stroke.tool !== 'highlighter';
  const smooth = decoded.map((q, i) => {
    if (i === 0 || i === decoded.length - 1) return q;
    const a = decoded[i - 1];
    const b = decoded[i + 1];
    return { x: (a.x + 2 * q.x + b.x) / 4, y: (a.y + 2 * q.y + b.y) / 4, p: (a.p + 2 * q.p + b.p) / 4 };
  });
  const kept: InkPoint[] = [smooth[0]];
  for (let i = 1; i < smooth.length - 1; i++) {
    const last = kept[kept.length - 1];
    if (Math.hypot(smooth[i].x - last.x, smooth[i].y - last.y) >= 0.3) kept.push(smooth[i]);
  }
  if (smooth.length > 1) kept.push(smooth[smooth.length - 1]);
  const radius = (q: InkPoint) => pointRadius(pen ? 'pen' : 'highlighter', w, q.p);
  const first = kept[0];
  const closeTwo = kept.length === 2 && Math.hypot(kept[1].x - first.x, kept[1].y - first.y) < 0.3;
  if (kept.length < 2 || closeTwo) {
    const r = radius(first);
    return `M${fmt(first.x - r)} ${fmt(first.y)}a${fmt(r)} ${fmt(r)} 0 1 0 ${fmt(2 * r)} 0a${fmt(r)} ${fmt(r)} 0 1 0 ${fmt(-2 * r)} 0Z`;
  }
  const left: { x: number; y: number }[] = [];
  const right: { x: number; y: number }[] = [];
  for (let i = 0; i < kept.length; i++) {
    const a = kept[Math.max(0, i - 1)];
    const b = kept[Math.min(kept.length - 1, i + 1)];
    let dx = b.x - a.x;
    let dy = b.y - a.y;
    const len = Math.hypot(dx, dy) || 1;
    dx /= len;
    dy /= len;
    const q = kept[i];
    const r = radius(q);
    left.push({ x: q.x - dy * r, y: q.y + dx * r });
    right.push({ x: q.x + dy * r, y: q.y - dx * r });
  }
  const rEnd = fmt(radius(kept[kept.length - 1]));
  const rStart = fmt(radius(first));
  const back = right.slice().reverse();
  // Caps turn outwards: with y pointing down the left edge lies below the direction, so both arcs sweep the negative way.
  return `M${pt(left[0])}${chain(left)}A${rEnd} ${rEnd} 0 0 0 ${pt(back[0])}${chain(back)}A${rStart} ${rStart} 0 0 0 ${pt(left[0])}Z`;
}

/** The decoded points' extent widened by the drawing width. */
export function strokeBounds(stroke: Pick<Stroke, 'width' | 'points'>, decoded = decodePoints(stroke.points)): Bounds {
  if (!decoded.length) return { x: 0, y: 0, w: 0, h: 0 };
  const w = strokeWidthPx(stroke);
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const q of decoded) {
    if (q.x < x0) x0 = q.x;
    if (q.y < y0) y0 = q.y;
    if (q.x > x1) x1 = q.x;
    if (q.y > y1) y1 = q.y;
  }
  return { x: x0 - w, y: y0 - w, w: x1 - x0 + 2 * w, h: y1 - y0 + 2 * w };
}

export interface StrokeGeometry {
  key: string;
  path: string;
  bounds: Bounds;
  points: InkPoint[];
  w: number;
}

const strokeKey = (s: Stroke) => {
  const p = s.points;
  const last = (pointCount(p) - 1) * 3;
  return `${s.tool}|${s.width}|${p.length}|${p[0]},${p[1]}|${p[last]},${p[last + 1]}`;
};

/** Outlines per stroke id, rebuilt only when the stroke's key changes. */
export class StrokeCache {
  private entries = new Map<string, StrokeGeometry>();
  builds = 0;

  get(stroke: Stroke): StrokeGeometry {
    const key = strokeKey(stroke);
    const hit = this.entries.get(stroke.id);
    if (hit && hit.key === key) return hit;
    if (this.entries.size > CACHE_LIMIT) this.entries.clear();
    this.builds++;
    const points = decodePoints(stroke.points);
    const geo = { key, path: strokeOutline(stroke), bounds: strokeBounds(stroke, points), points, w: strokeWidthPx(stroke) };
    this.entries.set(stroke.id, geo);
    return geo;
  }
}

// ---- capture ----

export interface Sample {
  x: number;
  y: number;
  p: number;
}

function segDist2(q: { x: number; y: number }, a: { x: number; y: number }, b: { x: number; y: number }): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  let t = len2 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0;
  t = Math.max(0, Math.min(1, t));
  const ex = a.x + t * dx - q.x;
  const ey = a.y + t * dy - q.y;
  return ex * ex + ey * ey;
}

/** Douglas–Peucker on squared distances; up to two samples are kept whole. */
export function simplify<T extends { x: number; y: number }>(samples: readonly T[], tolerance = 0.5): T[] {
  if (samples.length <= 2) return samples.slice();
  const keep = new Uint8Array(samples.length);
  keep[0] = keep[samples.length - 1] = 1;
  const tol2 = tolerance * tolerance;
  const stack: [number, number][] = [[0, samples.length - 1]];
  while (stack.length) {
    const [a, b] = stack.pop()!;
    let best = -1;
    let bestD = tol2;
    for (let i = a + 1; i < b; i++) {
      const d = segDist2(samples[i], samples[a], samples[b]);
      if (d > bestD) {
        bestD = d;
        best = i;
      }
    }
    if (best >= 0) {
      keep[best] = 1;
      stack.push([a, best], [best, b]);
    }
  }
  return samples.filter((_, i) => keep[i]);
}

/** Simplified samples as the stored flat list; repeated positions are dropped. */
export function quantise(samples: readonly Sample[]): number[] {
  const out: number[] = [];
  for (const s of simplify(samples)) {
    const x = Math.round(s.x / INK_UNIT);
    const y = Math.round(s.y / INK_UNIT);
    const p = Math.max(0, Math.min(255, Math.round(s.p * 255)));
    const n = out.length;
    if (n && out[n - 3] === x && out[n - 2] === y) continue;
    out.push(x, y, p);
  }
  return out;
}

// ---- hit tests ----

/** Whether an eraser sample of the given radius touches the stroke. */
export function eraserHits(geo: Pick<StrokeGeometry, 'bounds' | 'points' | 'w'>, q: { x: number; y: number }, radius: number): boolean {
  const b = geo.bounds;
  if (!geo.points.length) return false;
  if (q.x < b.x - radius || q.x > b.x + b.w + radius || q.y < b.y - radius || q.y > b.y + b.h + radius) return false;
  const reach = radius + geo.w / 2;
  const r2 = reach * reach;
  const pts = geo.points;
  if (pts.length === 1) return (pts[0].x - q.x) ** 2 + (pts[0].y - q.y) ** 2 <= r2;
  for (let i = 1; i < pts.length; i++) if (segDist2(q, pts[i - 1], pts[i]) <= r2) return true;
  return false;
}

/** Even-odd rule; fewer than three corners contain nothing. */
export function insidePolygon(q: { x: number; y: number }, poly: readonly { x: number; y: number }[]): boolean {
  if (poly.length < 3) return false;
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (a.y > q.y !== b.y > q.y && q.x < ((b.x - a.x) * (q.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

/** A stroke is lassoed when at least 75 % of its points lie inside. */
export function lassoSelects(points: readonly InkPoint[], poly: readonly { x: number; y: number }[]): boolean {
  if (!points.length || poly.length < 3) return false;
  let n = 0;
  for (const q of points) if (insidePolygon(q, poly)) n++;
  return n / points.length >= 0.75;
}

export function intersects(a: Bounds, b: Bounds): boolean {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

/** The rubber band selects a stroke whose box meets it and one of whose points lies inside it. */
export function bandSelects(geo: Pick<StrokeGeometry, 'bounds' | 'points'>, band: Bounds): boolean {
  if (!intersects(geo.bounds, band)) return false;
  return geo.points.some((q) => q.x >= band.x && q.x <= band.x + band.w && q.y >= band.y && q.y <= band.y + band.h);
}

/** A new id: prefix, hyphen and 12 hex digits from 6 random bytes. */
export function newId(prefix: 'c' | 's'): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return `${prefix}-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

// ---- keeping the strokes current ----

interface ListDiffEvent {
  path: (string | number)[];
  diff: { type: string; diff?: unknown };
}
type ListOp = { insert: unknown[] } | { retain: number } | { delete: number };
const BULK_READ = 64;

/**
 * The strokes of an "ink" list, kept current from the engine's events: only
 * inserted or changed entries are read again.
 */
export class InkEntries {
  private entries: (Stroke | null)[] = [];
  private cached: Stroke[] | null = null;

  constructor(private readonly list: { length: number; get(i: number): unknown; toJSON(): unknown }) {
    this.reload();
  }

  reload(): void {
    const all = this.list.toJSON();
    this.entries = Array.isArray(all) ? all.map((e) => readStroke(e)) : [];
    this.cached = null;
  }

  get strokes(): Stroke[] {
    this.cached ??= this.entries.filter((s): s is Stroke => s !== null);
    return this.cached;
  }

  /** Applies one batch's events; true when the strokes changed. */
  apply(events: readonly ListDiffEvent[]): boolean {
    let changed = false;
    const dirty = new Set<number>();
    // Many new entries are read faster in one go.
    const inserted = events.reduce((n, e) => n + (e.path.length === 1 && e.path[0] === 'ink' && Array.isArray(e.diff.diff) ? (e.diff.diff as ListOp[]).reduce((k, op) => k + ('insert' in op ? op.insert.length : 0), 0) : 0), 0);
    if (inserted > BULK_READ) {
      this.reload();
      return true;
    }
    for (const e of events) {
      if (e.path[0] !== 'ink') continue;
      changed = true;
      if (e.path.length === 1 && e.diff.type === 'list' && e.diff.diff) {
        let at = 0;
        for (const op of e.diff.diff as ListOp[]) {
          if ('retain' in op) at += op.retain;
          else if ('delete' in op) this.entries.splice(at, op.delete);
          else {
            this.entries.splice(at, 0, ...op.insert.map((v) => readStroke(v)));
            at += op.insert.length;
          }
        }
      } else if (typeof e.path[1] === 'number') dirty.add(e.path[1]);
      else {
        this.reload();
        return true;
      }
    }
    if (!changed) return false;
    if (this.entries.length !== this.list.length) this.reload();
    else for (const i of dirty) this.entries[i] = readStroke(this.list.get(i));
    this.cached = null;
    return true;
  }
}
