// Edits of a canvas page: items and strokes in the replica, text through the
// editor. The primitives run inside a canvas step; the rest are one step each.
import { Fragment, type Node as PMNode } from 'prosemirror-model';
import { TextSelection } from 'prosemirror-state';
import type { PageEditor } from '../editor';
import { mavoApi, type Mavo } from '../editor/mavo';
import { canvasSteps, flowOrder, movedPosition, isCanvasFlag, itemRect, PX_PER_PT, readItems, reorderIds, newItemId, CANVAS_BOX_WIDTH_PT, NEW_BOX_WIDTH_PT, type CanvasItem, type FlowGroup, type UndoLike } from './canvasModel';
import { layoutBoxes, type CanvasBox } from './canvasLayout';
import { INK_UNIT } from './inkModel';

export interface CanvasMirror {
  doc: Mavo.MavoDoc;
  undo: Mavo.UndoManager & UndoLike;
}

export interface CanvasCtx {
  mirror: CanvasMirror;
  editor: PageEditor | null;
}

const canvasList = (doc: Mavo.MavoDoc) => doc.getMovableList('canvas');
const inkList = (doc: Mavo.MavoDoc) => doc.getList('ink');

export const isCanvasPage = (doc: Mavo.MavoDoc): boolean => isCanvasFlag(doc.getMap('meta').get('canvas'));
export const canvasItems = (doc: Mavo.MavoDoc): CanvasItem[] => readItems(canvasList(doc).toJSON());

function entryAt(list: Mavo.MavoList, i: number): Mavo.MavoMap | null {
  const e = list.get(i);
  return mavoApi().isContainer(e) && (e as Mavo.MavoMap).kind() === 'Map' ? (e as Mavo.MavoMap) : null;
}

function idAt(list: Mavo.MavoList, i: number): string {
  const v = entryAt(list, i)?.get('id');
  return typeof v === 'string' ? v : '';
}

// ---- primitives ----

export function addItem(doc: Mavo.MavoDoc, item: { id: string; kind: string; x: number; y: number; w: number; h: number; blob?: string | null }): void {
  const map = canvasList(doc).pushContainer(new (mavoApi().MavoMap)());
  map.set('id', item.id);
  map.set('kind', item.kind);
  map.set('x', item.x);
  map.set('y', item.y);
  map.set('w', item.w);
  map.set('h', item.h);
  if (item.blob) map.set('blob', item.blob);
}

export interface ItemPatch {
  id: string;
  x?: number;
  y?: number;
  w?: number;
  h?: number;
}

export function patchItems(doc: Mavo.MavoDoc, patches: readonly ItemPatch[]): void {
  const list = canvasList(doc);
  const byId = new Map(patches.map((p) => [p.id, p]));
  for (let i = 0; i < list.length; i++) {
    const map = entryAt(list, i);
    const p = map && byId.get(idAt(list, i));
    if (!map || !p) continue;
    for (const k of ['x', 'y', 'w', 'h'] as const) {
      const v = p[k];
      if (v !== undefined && map.get(k) !== v) map.set(k, v);
    }
  }
}

export function removeItems(doc: Mavo.MavoDoc, ids: Iterable<string>): void {
  const gone = new Set(ids);
  const list = canvasList(doc);
  for (let i = list.length - 1; i >= 0; i--) if (gone.has(idAt(list, i))) list.delete(i, 1);
}

export function reorderItems(doc: Mavo.MavoDoc, selected: ReadonlySet<string>, where: 'front' | 'back'): void {
  const list = canvasList(doc);
  const order: string[] = [];
  for (let i = 0; i < list.length; i++) order.push(idAt(list, i));
  const target = reorderIds(order, selected, where);
  // One index at a time: the entry that belongs at i is brought there.
  const current = order.slice();
  for (let i = 0; i < target.length; i++) {
    if (current[i] === target[i]) continue;
    const from = current.indexOf(target[i], i);
    list.move(from, i);
    current.splice(i, 0, ...current.splice(from, 1));
  }
}

export function setCanvasMode(doc: Mavo.MavoDoc, on: boolean): void {
  doc.getMap('meta').set('canvas', on);
}

// ---- strokes ----

export interface NewStroke {
  id: string;
  tool: string;
  color: string;
  width: number;
  points: number[];
}

export function addStroke(doc: Mavo.MavoDoc, s: NewStroke): void {
  const ink = inkList(doc);
  const map = ink.insertContainer(ink.length, new (mavoApi().MavoMap)());
  map.set('id', s.id);
  map.set('tool', s.tool);
  map.set('color', s.color);
  map.set('width', s.width);
  map.set('points', s.points);
}

function eachStroke(doc: Mavo.MavoDoc, ids: ReadonlySet<string>, fn: (map: Mavo.MavoMap, index: number) => void): void {
  const ink = inkList(doc);
  for (let i = ink.length - 1; i >= 0; i--) {
    const map = entryAt(ink, i);
    if (map && ids.has(idAt(ink, i))) fn(map, i);
  }
}

export function shiftStrokes(doc: Mavo.MavoDoc, ids: ReadonlySet<string>, dx: number, dy: number): void {
  const ux = Math.round(dx / INK_UNIT);
  const uy = Math.round(dy / INK_UNIT);
  if (!ux && !uy) return;
  eachStroke(doc, ids, (map) => {
    const raw = map.get('points');
    const pts: unknown[] = Array.isArray(raw) ? raw : mavoApi().isContainer(raw) ? ((raw as Mavo.MavoList).toJSON() as unknown[]) : [];
    const out = pts.map((v, i) => {
      const n = typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : 0;
      return i % 3 === 0 ? n + ux : i % 3 === 1 ? n + uy : n;
    });
    map.set('points', out);
  });
}

export function recolourStrokes(doc: Mavo.MavoDoc, ids: ReadonlySet<string>, color: string): void {
  eachStroke(doc, ids, (map) => {
    if (map.get('color') !== color) map.set('color', color);
  });
}

export function deleteStrokes(doc: Mavo.MavoDoc, ids: ReadonlySet<string>): void {
  const ink = inkList(doc);
  eachStroke(doc, ids, (_m, i) => ink.delete(i, 1));
}

// ---- whole steps ----

/** Text items as the layout uses them (px, with their stacking index). */
export function layoutItems(items: readonly CanvasItem[]): { id: string; x: number; y: number; w: number; z: number }[] {
  const out: { id: string; x: number; y: number; w: number; z: number }[] = [];
  items.forEach((it, z) => {
    if (it.kind === 'text') out.push({ id: it.id, x: it.x * PX_PER_PT, y: it.y * PX_PER_PT, w: it.w * PX_PER_PT, z });
  });
  return out;
}

export function currentBoxes(ctx: CanvasCtx): CanvasBox[] {
  if (!ctx.editor) return [];
  return layoutBoxes(ctx.editor.state.doc, layoutItems(canvasItems(ctx.mirror.doc)), [], []).boxes;
}

export interface Selection {
  items: ReadonlySet<string>;
  strokes: ReadonlySet<string>;
}

/** Moves the selected items (clamped at 0) and strokes (not clamped) by an offset in px. */
export function moveSelection(ctx: CanvasCtx, rects: ReadonlyMap<string, { x: number; y: number }>, sel: Selection, dx: number, dy: number): void {
  canvasSteps(ctx.mirror).step(() => {
    const patches: ItemPatch[] = [];
    for (const id of sel.items) {
      const r = rects.get(id);
      if (r) patches.push({ id, x: movedPosition(r.x, dx), y: movedPosition(r.y, dy) });
    }
    patchItems(ctx.mirror.doc, patches);
    shiftStrokes(ctx.mirror.doc, sel.strokes, dx, dy);
  });
}

export function resizeItem(ctx: CanvasCtx, id: string, w: number, h: number | null): void {
  canvasSteps(ctx.mirror).step(() => patchItems(ctx.mirror.doc, [h === null ? { id, w: (w * 3) / 4 } : { id, w: (w * 3) / 4, h: (h * 3) / 4 }]));
}

function boxRanges(ctx: CanvasCtx, ids: ReadonlySet<string>): { from: number; to: number }[] {
  return currentBoxes(ctx)
    .filter((b) => !b.implicit && ids.has(b.id))
    .flatMap((b) => b.ranges)
    .sort((a, b) => a.from - b.from);
}

export function deleteSelection(ctx: CanvasCtx, sel: Selection): void {
  canvasSteps(ctx.mirror).step(() => {
    const ed = ctx.editor;
    if (ed && !ed.isDestroyed) {
      const ranges = boxRanges(ctx, sel.items);
      const total = ranges.reduce((n, r) => n + r.to - r.from, 0);
      const view = ed.view;
      if (ranges.length) {
        const tr = view.state.tr;
        if (total >= view.state.doc.content.size) tr.replaceWith(0, view.state.doc.content.size, view.state.schema.nodes.paragraph.create());
        else for (const r of ranges.slice().reverse()) tr.delete(r.from, r.to);
        view.dispatch(tr);
      }
    }
    removeItems(ctx.mirror.doc, sel.items);
    deleteStrokes(ctx.mirror.doc, sel.strokes);
  });
}

export function recolourSelection(ctx: CanvasCtx, sel: Selection, color: string): void {
  canvasSteps(ctx.mirror).step(() => {
    const ed = ctx.editor;
    if (ed && !ed.isDestroyed) {
      const ranges = boxRanges(ctx, sel.items);
      const mark = ed.view.state.schema.marks.textStyle;
      if (ranges.length && mark) {
        const tr = ed.view.state.tr;
        for (const r of ranges) tr.addMark(r.from, r.to, mark.create({ color }));
        ed.view.dispatch(tr);
      }
    }
    recolourStrokes(ctx.mirror.doc, sel.strokes, color);
  });
}

export function reorderSelection(ctx: CanvasCtx, items: ReadonlySet<string>, where: 'front' | 'back'): void {
  canvasSteps(ctx.mirror).step(() => reorderItems(ctx.mirror.doc, items, where));
}

function setBlockItems(doc: PMNode, id: (index: number) => string | null) {
  const out: PMNode[] = [];
  doc.forEach((n, _o, i) => out.push(n.type.create({ ...n.attrs, canvasItem: id(i) }, n.content, n.marks)));
  return Fragment.from(out);
}

/** All text into one 510 pt box at the origin; older text items go. */
export function turnIntoCanvas(ctx: CanvasCtx): void {
  const doc = ctx.mirror.doc;
  if (isCanvasPage(doc)) return;
  canvasSteps(ctx.mirror).step(() => {
    const id = newItemId();
    const ed = ctx.editor;
    if (ed && !ed.isDestroyed) {
      const s = ed.view.state;
      ed.view.dispatch(s.tr.replaceWith(0, s.doc.content.size, setBlockItems(s.doc, () => id)));
    }
    removeItems(doc, canvasItems(doc).filter((i) => i.kind === 'text').map((i) => i.id));
    addItem(doc, { id, kind: 'text', x: 0, y: 0, w: CANVAS_BOX_WIDTH_PT, h: 0 });
    setCanvasMode(doc, true);
  });
}

/** Back to a flowing page: boxes and pictures top to bottom, then left to right. */
export function turnIntoFlow(ctx: CanvasCtx): void {
  const doc = ctx.mirror.doc;
  if (!isCanvasPage(doc)) return;
  canvasSteps(ctx.mirror).step(() => {
    const items = canvasItems(doc);
    const ed = ctx.editor;
    if (ed && !ed.isDestroyed) {
      const s = ed.view.state;
      const schema = s.schema;
      const textItems = new Map(items.filter((i) => i.kind === 'text').map((i) => [i.id, i]));
      const { boxes } = layoutBoxes(s.doc, layoutItems(items), [], []);
      const groups: FlowGroup<PMNode>[] = boxes.map((b) => {
        const item = textItems.get(b.id);
        return { x: item?.x ?? 0, y: b.implicit ? -Infinity : (item?.y ?? 0), blocks: b.blocks.map((i) => s.doc.child(i)) };
      });
      for (const it of items) {
        if (!it.blob) continue;
        if (it.kind === 'image' && schema.nodes.image)
          groups.push({ x: it.x, y: it.y, blocks: [schema.nodes.image.create({ blob: it.blob, width: it.w || null, height: it.h || null })] });
        else if (it.kind === 'attachment' && schema.nodes.attachment) groups.push({ x: it.x, y: it.y, blocks: [schema.nodes.attachment.create({ blob: it.blob, name: '', size: 0 })] });
      }
      const order = flowOrder(groups);
      const own: PMNode[] = [];
      s.doc.forEach((n) => own.push(n));
      const same = order.length === own.length && order.every((n, i) => n === own[i]);
      const blocks = same ? own : order;
      const cleared = Fragment.from(blocks.map((n) => n.type.create({ ...n.attrs, canvasItem: null }, n.content, n.marks)));
      ed.view.dispatch(s.tr.replaceWith(0, s.doc.content.size, cleared));
    }
    removeItems(doc, items.map((i) => i.id));
    setCanvasMode(doc, false);
  });
}

/**
 * A new text box at a surface point (pt). Other empty boxes go, so at most
 * one survives and is reused. Merges with the first typing into it.
 */
export function newTextBox(ctx: CanvasCtx, x: number, y: number, w = NEW_BOX_WIDTH_PT): void {
  const ed = ctx.editor;
  if (!ed || ed.isDestroyed) return;
  canvasSteps(ctx.mirror).step(
    () => {
      const doc = ctx.mirror.doc;
      const boxes = currentBoxes(ctx);
      const empty = boxes.filter((b) => b.empty);
      const u = empty[0];
      const view = ed.view;
      let tr = view.state.tr;
      const doomed = empty.flatMap((b, bi) => b.ranges.filter((_r, ri) => !(bi === 0 && ri === 0)));
      for (const r of doomed.sort((a, b) => b.from - a.from)) tr.delete(r.from, r.to);
      let id: string;
      let pos: number;
      if (u) {
        id = u.implicit ? newItemId() : u.id;
        pos = tr.mapping.map(u.ranges[0].from);
        const node = tr.doc.nodeAt(pos)!;
        if (u.implicit) tr.setNodeMarkup(pos, undefined, { ...node.attrs, canvasItem: id });
      } else {
        id = newItemId();
        pos = tr.doc.content.size;
        tr.insert(pos, view.state.schema.nodes.paragraph.create({ canvasItem: id }));
      }
      tr = tr.setSelection(TextSelection.create(tr.doc, pos + 1)).scrollIntoView();
      view.dispatch(tr);
      removeItems(doc, empty.slice(1).filter((b) => !b.implicit).map((b) => b.id));
      if (u && !u.implicit) patchItems(doc, [{ id, x, y, w }]);
      else addItem(doc, { id, kind: 'text', x, y, w, h: 0 });
    },
    { isolate: false },
  );
  ed.view.focus();
}

/** Item rectangles in px: text boxes from the layout, pictures and files from their item. */
export function itemRects(items: readonly CanvasItem[], boxes: readonly CanvasBox[]): Map<string, { x: number; y: number; w: number; h: number }> {
  const out = new Map<string, { x: number; y: number; w: number; h: number }>();
  for (const b of boxes) if (!b.implicit) out.set(b.id, { x: b.x, y: b.y, w: b.w, h: b.h });
  for (const it of items) if (it.kind !== 'text') out.set(it.id, itemRect(it));
  return out;
}
