// The editor plug-in that places a canvas page's top-level blocks in their
// text boxes: one editor document for all the text, positioned absolutely.
import type { Node as PMNode } from 'prosemirror-model';
import { Plugin, PluginKey, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView } from 'prosemirror-view';
import { assignBoxes, MIN_BOX_WIDTH } from './canvasModel';

export interface LayoutItem {
  id: string;
  x: number;
  y: number;
  w: number;
  z: number;
}

export interface CanvasBox {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  z: number;
  blocks: number[];
  ranges: { from: number; to: number }[];
  empty: boolean;
  implicit: boolean;
}

const BLOCK_GAP = 5;
const UNMEASURED_HEIGHT = 20;
const MAX_AUTO_WIDTH = 600;

const isEmptyParagraph = (n: PMNode) => n.type.name === 'paragraph' && n.content.size === 0;

/** The top-level blocks' `canvasItem` values in order. */
export function blockBoxValues(doc: PMNode): (string | null)[] {
  const out: (string | null)[] = [];
  doc.forEach((n) => out.push(typeof n.attrs.canvasItem === 'string' ? n.attrs.canvasItem : null));
  return out;
}

/** Boxes with each block's top, from the layout items (text items, px) and the measured sizes. */
export function layoutBoxes(doc: PMNode, items: readonly LayoutItem[], heights: readonly number[], widths: readonly number[]): { boxes: CanvasBox[]; assignment: string[]; tops: number[] } {
  const byId = new Map(items.map((i) => [i.id, i]));
  const assignment = assignBoxes(blockBoxValues(doc), new Set(byId.keys()));
  const boxes = new Map<string, CanvasBox & { widest: number }>();
  const tops: number[] = [];
  let index = 0;
  doc.forEach((node, offset) => {
    const id = assignment[index];
    let box = boxes.get(id);
    if (!box) {
      const item = byId.get(id);
      box = { id, x: item?.x ?? 0, y: item?.y ?? 0, w: item?.w ?? 0, h: 0, z: item?.z ?? 0, blocks: [], ranges: [], empty: true, implicit: !item, widest: 0 };
      boxes.set(id, box);
    }
    const top = box.y + box.h + (box.blocks.length ? BLOCK_GAP : 0);
    const height = heights[index] ?? UNMEASURED_HEIGHT;
    tops.push(top);
    box.h = top + height - box.y;
    box.blocks.push(index);
    box.ranges.push({ from: offset, to: offset + node.nodeSize });
    if (!isEmptyParagraph(node)) box.empty = false;
    box.widest = Math.max(box.widest, widths[index] ?? 0);
    index++;
  });
  const out: CanvasBox[] = [];
  for (const b of boxes.values()) {
    const { widest, ...box } = b;
    if (!(box.w > 0)) box.w = Math.max(MIN_BOX_WIDTH, widest);
    out.push(box);
  }
  return { boxes: out, assignment, tops };
}

interface LayoutState {
  enabled: boolean;
  items: LayoutItem[];
  heights: number[];
  widths: number[];
  boxes: CanvasBox[];
  decorations: DecorationSet;
}

export const canvasLayoutKey = new PluginKey<LayoutState>('notesCanvasLayout');

type LayoutMeta = Partial<Pick<LayoutState, 'enabled' | 'items' | 'heights' | 'widths'>>;

function compute(doc: PMNode, s: Omit<LayoutState, 'boxes' | 'decorations'>): LayoutState {
  if (!s.enabled) return { ...s, boxes: [], decorations: DecorationSet.empty };
  const { boxes, assignment, tops } = layoutBoxes(doc, s.items, s.heights, s.widths);
  const byId = new Map(boxes.map((b) => [b.id, b]));
  const itemW = new Map(s.items.map((i) => [i.id, i.w]));
  const decos: Decoration[] = [];
  let index = 0;
  doc.forEach((node, offset) => {
    const box = byId.get(assignment[index])!;
    const w = itemW.get(box.id) ?? 0;
    const style =
      box.implicit && box.empty
        ? 'display:none'
        : `left:${box.x}px;top:${tops[index]}px;z-index:${2 + box.z};${w > 0 ? `width:${w}px` : `width:max-content;max-width:${MAX_AUTO_WIDTH}px`}`;
    decos.push(Decoration.node(offset, offset + node.nodeSize, { 'data-canvas-box': box.implicit ? 'implicit' : box.id, style }));
    index++;
  });
  return { ...s, boxes, decorations: DecorationSet.create(doc, decos) };
}

export const layoutState = (state: EditorState): LayoutState | undefined => canvasLayoutKey.getState(state);

/** Turns the canvas layout on with its items, or off. */
export function setCanvasLayout(view: EditorView, meta: LayoutMeta): void {
  view.dispatch(view.state.tr.setMeta(canvasLayoutKey, meta).setMeta('addToHistory', false));
}

function measure(view: EditorView): { heights: number[]; widths: number[] } {
  const heights: number[] = [];
  const widths: number[] = [];
  const dom = view.dom as HTMLElement;
  for (let i = 0; i < view.state.doc.childCount; i++) {
    const el = dom.children[i] as HTMLElement | undefined;
    heights.push(el?.offsetHeight || UNMEASURED_HEIGHT);
    widths.push(el?.offsetWidth || 0);
  }
  return { heights, widths };
}

const differs = (a: readonly number[], b: readonly number[]) => a.length !== b.length || a.some((v, i) => Math.abs(v - (b[i] ?? -1)) >= 0.5);

/** The layout plug-in; `afterCommit` runs after every transaction that changed the engine document. */
export function notesCanvasLayout(afterCommit: () => void = () => {}): Plugin<LayoutState> {
  return new Plugin<LayoutState>({
    key: canvasLayoutKey,
    state: {
      init: (_c, state) => compute(state.doc, { enabled: false, items: [], heights: [], widths: [] }),
      apply(tr: Transaction, prev: LayoutState, _old, state) {
        const meta = tr.getMeta(canvasLayoutKey) as LayoutMeta | undefined;
        if (!meta && !tr.docChanged) return prev;
        const next = { enabled: meta?.enabled ?? prev.enabled, items: meta?.items ?? prev.items, heights: meta?.heights ?? prev.heights, widths: meta?.widths ?? prev.widths };
        if (!meta && !next.enabled) return prev.boxes.length ? compute(state.doc, next) : { ...prev, ...next };
        return compute(state.doc, next);
      },
    },
    props: { decorations: (state) => canvasLayoutKey.getState(state)?.decorations },
    view(view) {
      let queued = false;
      let live = true;
      const run = () => {
        queued = false;
        if (!live) return;
        const s = canvasLayoutKey.getState(view.state);
        if (!s?.enabled) return;
        const m = measure(view);
        if (differs(m.heights, s.heights) || differs(m.widths, s.widths)) setCanvasLayout(view, m);
      };
      const schedule = () => {
        if (queued) return;
        queued = true;
        queueMicrotask(run);
      };
      const onLoad = () => schedule();
      view.dom.addEventListener('load', onLoad, true);
      void (document as Document & { fonts?: FontFaceSet }).fonts?.ready.then(schedule);
      schedule();
      return {
        update(v, prev) {
          if (v.state.doc !== prev.doc) afterCommit();
          schedule();
        },
        destroy() {
          live = false;
          view.dom.removeEventListener('load', onLoad, true);
        },
      };
    },
  });
}
