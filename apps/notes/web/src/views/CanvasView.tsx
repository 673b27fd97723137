// A canvas page: text boxes, pictures and files placed freely on a surface,
// ink over and under them, with selection, moving, resizing and zoom.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { NotesController } from '../controller';
import type { PageEditor } from '../editor';
import type { Mavo } from '../editor/mavo';
import { useT } from '../i18n';
import { canvasSteps, clampZoom, DRAG_THRESHOLD, itemRect, moveOffset, newBoxAt, PX_PER_PT, resizedWidth, unionBounds, ZOOM_STEP, newStrokeId, type CanvasItem } from './canvasModel';
import { layoutState, setCanvasLayout, type CanvasBox } from './canvasLayout';
import { addStroke, canvasItems, deleteSelection, deleteStrokes, itemRects, layoutItems, moveSelection, newTextBox, resizeItem, type CanvasMirror } from './canvasOps';
import { canvasToolState, useCanvasTools } from './canvasTools';
import { bandSelects, eraserHits, InkEntries, intersects, lassoSelects, insidePolygon, quantise, samplePressure, StrokeCache, type Bounds, type Sample, type Stroke } from './inkModel';
import { InkLayer, LiveInk } from './inkRender';

export interface CanvasViewProps {
  ctl: NotesController;
  editor: PageEditor;
  mirror: CanvasMirror;
  header: ReactNode;
  /** The editor's element, placed in the text layer. */
  content: HTMLElement;
}

const PALM_MS = 500;
const ERASER_PX = 8;
const blobUrls = new Map<string, string>();

/** The canvas items, re-read when an event touches them, and the strokes, kept current from the events. */
function useCanvasData(doc: Mavo.MavoDoc): { items: CanvasItem[]; strokes: Stroke[] } {
  const [data, setData] = useState(() => ({ items: canvasItems(doc), strokes: new InkEntries(doc.getList('ink')).strokes }));
  useEffect(() => {
    const ink = new InkEntries(doc.getList('ink'));
    let items = canvasItems(doc);
    setData({ items, strokes: ink.strokes });
    return doc.subscribe((batch) => {
      const inkChanged = ink.apply(batch.events);
      const itemsChanged = batch.events.some((e) => e.path[0] === 'canvas');
      if (itemsChanged) items = canvasItems(doc);
      if (inkChanged || itemsChanged) setData({ items, strokes: ink.strokes });
    });
  }, [doc]);
  return data;
}

function useBoxes(editor: PageEditor): { boxes: CanvasBox[]; cursorBox: string | null } {
  const get = useCallback(() => {
    const s = editor.state;
    const boxes = layoutState(s)?.boxes ?? [];
    const at = s.selection.from;
    const cursor = editor.view.hasFocus() ? boxes.find((b) => b.ranges[0].from < at && at < b.ranges[b.ranges.length - 1].to) : undefined;
    return { boxes, cursorBox: cursor && !cursor.implicit ? cursor.id : null };
  }, [editor]);
  const [v, setV] = useState(get);
  useEffect(() => {
    setV(get());
    const off = editor.on('transaction', () => setV(get()));
    const dom = editor.view.dom;
    const refresh = () => setV(get());
    dom.addEventListener('focus', refresh);
    dom.addEventListener('blur', refresh);
    return () => {
      off();
      dom.removeEventListener('focus', refresh);
      dom.removeEventListener('blur', refresh);
    };
  }, [editor, get]);
  return v;
}

type Gesture =
  | { kind: 'blank'; id: number; x0: number; y0: number; cx: number; cy: number; drag: boolean; shift: boolean }
  | { kind: 'move'; id: number; cx: number; cy: number; ax: number; ay: number; moved: boolean; dx: number; dy: number }
  | { kind: 'resize'; id: number; item: string; cx: number; w0: number; h0: number; ratio: number | null; w: number; h: number }
  | { kind: 'ink'; id: number; tool: 'pen' | 'highlighter'; color: string; width: number; samples: Sample[] }
  | { kind: 'eraser'; id: number; hit: Set<string> }
  | { kind: 'lasso'; id: number; samples: Sample[]; shift: boolean };

interface Preview {
  move: { dx: number; dy: number } | null;
  resize: { id: string; w: number; h: number } | null;
  band: Bounds | null;
  erased: ReadonlySet<string>;
}

const NO_PREVIEW: Preview = { move: null, resize: null, band: null, erased: new Set() };

function capture(el: Element, id: number) {
  try {
    el.setPointerCapture(id);
  } catch {
    /* the browser may refuse; the gesture still runs */
  }
}

export function CanvasView({ ctl, editor, mirror, header, content }: CanvasViewProps) {
  const t = useT();
  const tools = canvasToolState();
  const s = useCanvasTools(tools);
  const { items, strokes } = useCanvasData(mirror.doc);
  const { boxes, cursorBox } = useBoxes(editor);
  const scroll = useRef<HTMLDivElement>(null);
  const surface = useRef<HTMLDivElement>(null);
  const textLayer = useRef<HTMLDivElement>(null);
  const cache = useRef(new StrokeCache()).current;
  const live = useRef(new LiveInk()).current;
  const gesture = useRef<Gesture | null>(null);
  const palm = useRef(0);
  const [zoom, setZoomState] = useState(() => clampZoom(ctl.getState().settings.zoom ?? 1));
  const [viewport, setViewport] = useState({ w: 1000, h: 700 });
  const [preview, setPreview] = useState<Preview>(NO_PREVIEW);
  const [hover, setHover] = useState<string | null>(null);
  const [, setBlobs] = useState(0);
  const pendingZoom = useRef<{ old: number; sx: number; sy: number; cx: number; cy: number } | null>(null);
  const ctx = useMemo(() => ({ mirror, editor }), [mirror, editor]);
  // A read-only page is looked at: no gestures that would change it.
  const writable = editor.isEditable;

  // The editor's element lives in the text layer while the view is mounted.
  useLayoutEffect(() => {
    textLayer.current!.appendChild(content);
    return () => content.remove();
  }, [content]);

  const layout = useMemo(() => layoutItems(items), [items]);
  useEffect(
    () => () => {
      if (!editor.isDestroyed) setCanvasLayout(editor.view, { enabled: false, items: [] });
      tools.clearSelection();
      live.remove();
    },
    [editor, tools, live],
  );
  useEffect(() => tools.clearSelection(), [mirror, tools]);
  useEffect(() => {
    const dom = editor.view.dom;
    const onFocus = () => tools.clearSelection();
    dom.addEventListener('focus', onFocus);
    return () => dom.removeEventListener('focus', onFocus);
  }, [editor, tools]);

  useEffect(() => {
    const el = scroll.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setViewport({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Pictures: the cached address at once, else when it arrives.
  useEffect(() => {
    let live = true;
    for (const it of items) {
      if (it.kind !== 'image' || !it.blob || blobUrls.has(it.blob)) continue;
      const blob = it.blob;
      void ctl.blobUrl(blob)?.then((url) => {
        if (!url) return;
        blobUrls.set(blob, url);
        if (live) setBlobs((n) => n + 1);
      });
    }
    return () => {
      live = false;
    };
  }, [ctl, items]);

  const rects = useMemo(() => itemRects(items, boxes), [items, boxes]);
  const geometry = useCallback((st: Stroke) => cache.get(st), [cache]);

  // Surface size: the content's bounds plus room, at least the viewport.
  const content_ = useMemo(() => {
    const all: Bounds[] = [];
    for (const b of boxes) if (!b.implicit || !b.empty) all.push({ x: b.x, y: b.y, w: b.w, h: b.h });
    for (const it of items) if (it.kind !== 'text') all.push(itemRect(it));
    for (const st of strokes) all.push(geometry(st).bounds);
    return unionBounds(all);
  }, [boxes, items, strokes, geometry]);
  const width = Math.max((content_ ? content_.x + content_.w : 0) + 800, viewport.w / zoom);
  const height = Math.max((content_ ? content_.y + content_.h : 0) + 800, viewport.h / zoom);

  const toSurface = (clientX: number, clientY: number) => {
    const r = surface.current!.getBoundingClientRect();
    return { x: (clientX - r.left) / zoom, y: (clientY - r.top) / zoom };
  };

  // ---- zoom, keeping one point still on screen ----
  const setZoom = (z: number, at?: { clientX: number; clientY: number }) => {
    const next = clampZoom(z);
    const el = scroll.current;
    if (next === zoom || !el) return;
    const cr = el.getBoundingClientRect();
    const cx = at ? at.clientX : cr.left + cr.width / 2;
    const cy = at ? at.clientY : cr.top + cr.height / 2;
    const p = toSurface(cx, cy);
    pendingZoom.current = { old: zoom, sx: p.x, sy: p.y, cx, cy };
    setZoomState(next);
  };
  useLayoutEffect(() => {
    const p = pendingZoom.current;
    const el = scroll.current;
    if (!p || !el || !surface.current) return;
    pendingZoom.current = null;
    const r = surface.current.getBoundingClientRect();
    el.scrollLeft += r.left + p.sx * zoom - p.cx;
    el.scrollTop += r.top + p.sy * zoom - p.cy;
  }, [zoom]);
  useEffect(() => {
    const el = scroll.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      setZoom(zoom * Math.exp(-0.0025 * e.deltaY), e);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  // ---- two-finger pinch ----
  const touches = useRef(new Map<number, { x: number; y: number }>());
  const pinch = useRef<{ dist: number; zoom: number } | null>(null);
  const spread = () => {
    const [a, b] = [...touches.current.values()];
    return { dist: Math.hypot(a.x - b.x, a.y - b.y) || 1, mid: { clientX: (a.x + b.x) / 2, clientY: (a.y + b.y) / 2 } };
  };
  /** True when the event belongs to a pinch and nothing else may use it. */
  const pinchDown = (e: React.PointerEvent): boolean => {
    if (e.pointerType !== 'touch') return false;
    touches.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (touches.current.size !== 2) return pinch.current !== null;
    // A second finger: whatever the first one started is dropped.
    const g = gesture.current;
    if (g?.kind === 'ink' || g?.kind === 'lasso') live.remove();
    gesture.current = null;
    setPreview(NO_PREVIEW);
    pinch.current = { dist: spread().dist, zoom };
    return true;
  };
  const pinchMove = (e: React.PointerEvent): boolean => {
    if (e.pointerType !== 'touch' || !touches.current.has(e.pointerId)) return false;
    touches.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const p = pinch.current;
    if (!p || touches.current.size < 2) return p !== null;
    const { dist, mid } = spread();
    setZoom((p.zoom * dist) / p.dist, mid);
    return true;
  };
  const pinchUp = (e: React.PointerEvent): boolean => {
    if (e.pointerType !== 'touch') return false;
    touches.current.delete(e.pointerId);
    const was = pinch.current !== null;
    if (touches.current.size < 2) pinch.current = null;
    return was;
  };

  // ---- selection helpers ----
  const select = (ids: Iterable<string>, strokeIds: Iterable<string>, additive: boolean) => {
    const cur = tools.get();
    tools.setSelection(additive ? [...cur.items, ...ids] : ids, additive ? [...cur.strokes, ...strokeIds] : strokeIds);
  };
  const pressItem = (id: string, e: React.PointerEvent) => {
    const cur = tools.get();
    const additive = e.shiftKey || e.ctrlKey || e.metaKey;
    const was = cur.items.has(id);
    if (additive) tools.setSelection([...cur.items, id], cur.strokes);
    else if (!was) tools.setSelection([id], []);
  };
  const startMove = (e: React.PointerEvent, anchor: { x: number; y: number }) => {
    capture(surface.current!, e.pointerId);
    gesture.current = { kind: 'move', id: e.pointerId, cx: e.clientX, cy: e.clientY, ax: anchor.x, ay: anchor.y, moved: false, dx: 0, dy: 0 };
  };

  // ---- pointer input on the surface (select tool) ----
  const onSurfaceDown = (e: React.PointerEvent) => {
    if (pinchDown(e)) return;
    if (s.tool !== 'select' || e.button !== 0 || gesture.current) return;
    const target = e.target as HTMLElement;
    if (editor.view.dom.contains(target) && target !== editor.view.dom) {
      tools.clearSelection();
      return;
    }
    if (!writable) return;
    const img = target.closest<HTMLElement>('[data-canvas-image]');
    if (img) {
      const id = img.dataset.canvasImage!;
      pressItem(id, e);
      scroll.current?.focus({ preventScroll: true });
      const r = rects.get(id);
      startMove(e, r ?? { x: 0, y: 0 });
      e.preventDefault();
      return;
    }
    const p = toSurface(e.clientX, e.clientY);
    capture(surface.current!, e.pointerId);
    gesture.current = { kind: 'blank', id: e.pointerId, x0: p.x, y0: p.y, cx: e.clientX, cy: e.clientY, drag: false, shift: e.shiftKey };
    e.preventDefault();
  };

  const onBarDown = (box: CanvasBox, e: React.PointerEvent) => {
    if (e.button !== 0 || gesture.current) return;
    e.stopPropagation();
    e.preventDefault();
    pressItem(box.id, e);
    (editor.view.dom as HTMLElement).blur();
    scroll.current?.focus({ preventScroll: true });
    startMove(e, { x: box.x, y: box.y });
  };

  const onResizeDown = (id: string, e: React.PointerEvent, picture: boolean) => {
    if (e.button !== 0 || gesture.current) return;
    e.stopPropagation();
    e.preventDefault();
    const r = rects.get(id);
    if (!r) return;
    capture(surface.current!, e.pointerId);
    gesture.current = { kind: 'resize', id: e.pointerId, item: id, cx: e.clientX, w0: r.w, h0: r.h, ratio: picture ? r.h / r.w : null, w: r.w, h: r.h };
  };

  const onFrameDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || gesture.current) return;
    e.stopPropagation();
    e.preventDefault();
    const first = [...tools.get().items].map((id) => rects.get(id)).find(Boolean);
    startMove(e, first ? { x: first.x, y: first.y } : { x: 0, y: 0 });
  };

  const onMove = (e: React.PointerEvent) => {
    if (pinchMove(e)) return;
    const g = gesture.current;
    if (!g) {
      if (s.tool === 'select' && e.pointerType === 'mouse') {
        const p = toSurface(e.clientX, e.clientY);
        const hit = boxes.find((b) => !b.implicit && p.x >= b.x - 4 && p.x <= b.x + b.w + 6 && p.y >= b.y - 18 && p.y <= b.y + b.h + 4);
        setHover(hit ? hit.id : null);
      }
      return;
    }
    if (g.id !== e.pointerId) return;
    if (g.kind === 'blank') {
      if (!g.drag && Math.hypot(e.clientX - g.cx, e.clientY - g.cy) < DRAG_THRESHOLD) return;
      g.drag = true;
      const p = toSurface(e.clientX, e.clientY);
      setPreview({ ...NO_PREVIEW, band: { x: Math.min(g.x0, p.x), y: Math.min(g.y0, p.y), w: Math.abs(p.x - g.x0), h: Math.abs(p.y - g.y0) } });
    } else if (g.kind === 'move') {
      const tx = (e.clientX - g.cx) / zoom;
      const ty = (e.clientY - g.cy) / zoom;
      if (!g.moved && Math.hypot(e.clientX - g.cx, e.clientY - g.cy) < DRAG_THRESHOLD) return;
      g.moved = true;
      ({ dx: g.dx, dy: g.dy } = moveOffset({ x: g.ax, y: g.ay }, { x: tx, y: ty }, e.altKey));
      setPreview({ ...NO_PREVIEW, move: { dx: g.dx, dy: g.dy } });
    } else if (g.kind === 'resize') {
      const travel = (e.clientX - g.cx) / zoom;
      g.w = resizedWidth(g.w0, travel, e.altKey);
      g.h = g.ratio === null ? g.h0 : g.w * g.ratio;
      setPreview({ ...NO_PREVIEW, resize: { id: g.item, w: g.w, h: g.h } });
    }
  };

  const endGesture = () => {
    gesture.current = null;
    setPreview(NO_PREVIEW);
  };

  const onUp = (e: React.PointerEvent) => {
    if (pinchUp(e)) return;
    const g = gesture.current;
    if (!g || g.id !== e.pointerId) return;
    if (g.kind === 'blank') {
      if (!g.drag) {
        tools.clearSelection();
        const at = newBoxAt(g.x0, g.y0, e.altKey);
        endGesture();
        newTextBox(ctx, at.x, at.y);
        return;
      }
      const p = toSurface(e.clientX, e.clientY);
      const band = { x: Math.min(g.x0, p.x), y: Math.min(g.y0, p.y), w: Math.abs(p.x - g.x0), h: Math.abs(p.y - g.y0) };
      const ids = [...rects.entries()].filter(([, r]) => intersects(r, band)).map(([id]) => id);
      const strokeIds = strokes.filter((st) => bandSelects(geometry(st), band)).map((st) => st.id);
      select(ids, strokeIds, g.shift);
      scroll.current?.focus({ preventScroll: true });
    } else if (g.kind === 'move') {
      if (g.moved && (g.dx || g.dy)) {
        const stored = new Map(items.map((it) => [it.id, { x: it.x * PX_PER_PT, y: it.y * PX_PER_PT }]));
        moveSelection(ctx, stored, tools.get(), g.dx, g.dy);
      }
    } else if (g.kind === 'resize') {
      const it = items.find((i) => i.id === g.item);
      resizeItem(ctx, g.item, g.w, it && it.kind !== 'text' ? g.h : null);
    }
    endGesture();
  };

  const onCancel = (e: React.PointerEvent) => {
    pinchUp(e);
    const g = gesture.current;
    if (g?.kind === 'ink' || g?.kind === 'lasso') live.end();
    endGesture();
  };

  // ---- pointer input on the tool layer (pen, highlighter, eraser, lasso) ----
  const eraseAt = (g: Extract<Gesture, { kind: 'eraser' }>, p: { x: number; y: number }) => {
    const r = ERASER_PX / zoom;
    let changed = false;
    for (const st of strokes) {
      if (g.hit.has(st.id)) continue;
      if (eraserHits(geometry(st), p, r)) {
        g.hit.add(st.id);
        changed = true;
      }
    }
    if (changed) setPreview({ ...NO_PREVIEW, erased: new Set(g.hit) });
  };

  const samplesOf = (e: React.PointerEvent): Sample[] => {
    const native = e.nativeEvent as PointerEvent;
    const list = typeof native.getCoalescedEvents === 'function' ? native.getCoalescedEvents() : [];
    return (list.length ? list : [native]).map((ev) => ({ ...toSurface(ev.clientX, ev.clientY), p: samplePressure(ev.pointerType, ev.pressure) }));
  };

  const onToolDown = (e: React.PointerEvent) => {
    if (pinchDown(e)) return;
    const now = performance.now();
    if (e.pointerType === 'pen') palm.current = now + PALM_MS;
    else if (e.pointerType === 'touch' && now < palm.current) return;
    if ((e.pointerType === 'mouse' && e.button !== 0) || gesture.current) return;
    e.preventDefault();
    capture(e.currentTarget, e.pointerId);
    const first = { ...toSurface(e.clientX, e.clientY), p: samplePressure(e.pointerType, e.pressure) };
    const tool = s.tool;
    if (tool === 'pen' || tool === 'highlighter') {
      tools.clearSelection();
      const g: Gesture = { kind: 'ink', id: e.pointerId, tool, color: tool === 'pen' ? s.penColor : s.hlColor, width: tool === 'pen' ? s.penWidth : s.hlWidth, samples: [first] };
      gesture.current = g;
      live.begin(scroll.current!, surface.current!, zoom);
      live.draw(g);
    } else if (tool === 'eraser') {
      tools.clearSelection();
      const g: Gesture = { kind: 'eraser', id: e.pointerId, hit: new Set() };
      gesture.current = g;
      eraseAt(g, first);
    } else if (tool === 'lasso') {
      const g: Gesture = { kind: 'lasso', id: e.pointerId, samples: [first], shift: e.shiftKey };
      gesture.current = g;
      live.begin(scroll.current!, surface.current!, zoom);
    }
  };

  const onToolMove = (e: React.PointerEvent) => {
    if (pinchMove(e)) return;
    if (e.pointerType === 'pen') palm.current = performance.now() + PALM_MS;
    const g = gesture.current;
    if (!g || g.id !== e.pointerId) return;
    const more = samplesOf(e);
    if (g.kind === 'ink') {
      g.samples.push(...more);
      live.draw(g);
    } else if (g.kind === 'eraser') for (const p of more) eraseAt(g, p);
    else if (g.kind === 'lasso') {
      g.samples.push(...more);
      live.draw({ tool: 'lasso', color: '#0078D4', width: 0, samples: g.samples });
    }
  };

  const onToolUp = (e: React.PointerEvent) => {
    if (pinchUp(e)) return;
    const g = gesture.current;
    if (!g || g.id !== e.pointerId) return;
    gesture.current = null;
    if (g.kind === 'ink') {
      const points = quantise(g.samples);
      if (points.length) canvasSteps(mirror).step(() => addStroke(mirror.doc, { id: newStrokeId(), tool: g.tool, color: g.color, width: g.width, points }));
      live.end();
    } else if (g.kind === 'eraser') {
      if (g.hit.size) canvasSteps(mirror).step(() => deleteStrokes(mirror.doc, g.hit));
      setPreview(NO_PREVIEW);
    } else if (g.kind === 'lasso') {
      live.end();
      const xs = g.samples.map((q) => q.x);
      const ys = g.samples.map((q) => q.y);
      const small = (Math.max(...xs) - Math.min(...xs)) * zoom < 4 && (Math.max(...ys) - Math.min(...ys)) * zoom < 4;
      if (small) tools.clearSelection();
      else {
        const poly = g.samples;
        const ids = [...rects.entries()].filter(([, r]) => insidePolygon({ x: r.x + r.w / 2, y: r.y + r.h / 2 }, poly)).map(([id]) => id);
        const strokeIds = strokes.filter((st) => lassoSelects(geometry(st).points, poly)).map((st) => st.id);
        select(ids, strokeIds, g.shift);
      }
      scroll.current?.focus({ preventScroll: true });
    }
  };

  const onToolCancel = (e: React.PointerEvent) => {
    pinchUp(e);
    const g = gesture.current;
    gesture.current = null;
    if (g?.kind === 'ink' || g?.kind === 'lasso') live.end();
    setPreview(NO_PREVIEW);
  };

  // ---- keys on the scroll container ----
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (editor.view.dom.contains(e.target as Node)) return;
    const mod = e.ctrlKey || e.metaKey;
    const cur = tools.get();
    const any = cur.items.size > 0 || cur.strokes.size > 0;
    if ((e.key === 'Delete' || e.key === 'Backspace') && any && writable) {
      e.preventDefault();
      deleteSelection(ctx, cur);
      tools.clearSelection();
    } else if (e.key === 'Escape') tools.clearSelection();
    else if (mod && (e.key === 'z' || e.key === 'Z')) {
      e.preventDefault();
      if (e.shiftKey) void ctl.redo();
      else void ctl.undo();
    } else if (mod && (e.key === 'y' || e.key === 'Y')) {
      e.preventDefault();
      void ctl.redo();
    } else if (mod && (e.key === '+' || e.key === '=')) {
      e.preventDefault();
      setZoom(zoom * ZOOM_STEP);
    } else if (mod && e.key === '-') {
      e.preventDefault();
      setZoom(zoom / ZOOM_STEP);
    }
  };

  // ---- drawing ----
  const move = preview.move;
  const sel = s;
  const moving = (id: string) => move !== null && sel.items.has(id);
  const textIds = new Set(layout.map((l) => l.id));
  // Text boxes already follow the previews through the layout.
  const rectOf = (id: string) => {
    const r = rects.get(id);
    if (!r || textIds.has(id)) return r ?? null;
    const rs = preview.resize?.id === id ? { ...r, w: preview.resize.w, h: preview.resize.h } : r;
    return moving(id) ? { ...rs, x: rs.x + move!.dx, y: rs.y + move!.dy } : rs;
  };
  const selectionBounds = unionBounds([
    ...[...sel.items].map(rectOf).filter((r): r is NonNullable<typeof r> => !!r),
    ...strokes.filter((st) => sel.strokes.has(st.id)).map((st) => {
      const b = geometry(st).bounds;
      return move ? { ...b, x: b.x + move.dx, y: b.y + move.dy } : b;
    }),
  ]);
  const g = gesture.current;
  const framed = boxes.filter((b) => !b.implicit && (b.id === cursorBox || b.id === hover || sel.items.has(b.id) || (g?.kind === 'resize' && g.item === b.id) || moving(b.id)));
  // The layout follows the move and resize previews through its items.
  useEffect(() => {
    if (editor.isDestroyed) return;
    const r = preview.resize;
    const shifted = layout.map((li) => {
      let out = li;
      if (move && sel.items.has(li.id)) out = { ...out, x: out.x + move.dx, y: out.y + move.dy };
      if (r && r.id === li.id) out = { ...out, w: r.w };
      return out;
    });
    setCanvasLayout(editor.view, { enabled: true, items: shifted });
  }, [editor, layout, move, preview.resize, sel.items]);

  const movingStrokes = move ? sel.strokes : new Set<string>();
  const frameTakesInput = s.tool === 'lasso' || (s.tool === 'select' && sel.strokes.size > 0);

  return (
    <div
      ref={scroll}
      className="notes-canvas-scroll"
      data-testid="canvas-scroll"
      tabIndex={-1}
      style={{ touchAction: 'pan-x pan-y' }}
      onKeyDown={onKeyDown}
    >
      <div className="notes-canvas-header">{header}</div>
      <div className="notes-canvas-sizer" style={{ width: width * zoom + 80, height: height * zoom + 24 }}>
        <div
          ref={surface}
          className="notes-canvas-surface"
          data-testid="canvas-surface"
          data-zoom={zoom}
          data-tool={s.tool}
          style={{ width, height, transform: `scale(${zoom})` }}
          onPointerDown={onSurfaceDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={onCancel}
          onPointerLeave={() => setHover(null)}
        >
          <InkLayer kind="highlighter" strokes={strokes} cache={cache} width={width} height={height} hidden={preview.erased} moving={movingStrokes} offset={move} />
          {items.map((it, z) => {
            if (it.kind === 'text') return null;
            const r = rectOf(it.id)!;
            const url = it.blob ? blobUrls.get(it.blob) : undefined;
            const style = { left: r.x, top: r.y, width: r.w, height: r.h, zIndex: 2 + z };
            if (it.kind !== 'image')
              return (
                <div key={it.id} className="notes-canvas-image notes-canvas-file" data-canvas-image={it.id} data-testid="canvas-file" style={style}>
                  📎
                </div>
              );
            return (
              <div key={it.id} className={`notes-canvas-image${url ? '' : ' notes-canvas-placeholder'}`} data-canvas-image={it.id} data-testid="canvas-image" style={style}>
                {url ? <img src={url} alt="" draggable={false} /> : t('notes.canvas.image')}
              </div>
            );
          })}
          <div ref={textLayer} className="notes-canvas-text" />
          <InkLayer kind="pen" strokes={strokes} cache={cache} width={width} height={height} hidden={preview.erased} moving={movingStrokes} offset={move} />
          {s.tool === 'select' &&
            writable &&
            framed.map((b) => {
              const r = rectOf(b.id) ?? b;
              const selected = sel.items.has(b.id);
              return (
                <div key={b.id} className={`notes-canvas-box${selected ? ' is-selected' : ''}`} data-canvas-chrome="" data-testid="canvas-box" data-box={b.id} data-selected={selected} style={{ left: r.x - 4, top: r.y - 4, width: r.w + 8, height: r.h + 8 }}>
                  <div className="notes-canvas-box-bar" data-testid="canvas-box-bar" title={t('notes.canvas.moveBox')} onPointerDown={(e) => onBarDown(b, e)} />
                  <div className="notes-canvas-box-resize" data-testid="canvas-box-resize" title={t('notes.canvas.resizeBox')} onPointerDown={(e) => onResizeDown(b.id, e, false)} />
                </div>
              );
            })}
          {s.tool === 'select' &&
            items
              .filter((it) => it.kind !== 'text' && sel.items.has(it.id))
              .map((it) => {
                const r = rectOf(it.id)!;
                return (
                  <div key={it.id} className="notes-canvas-image-frame" data-canvas-chrome="" style={{ left: r.x, top: r.y, width: r.w, height: r.h }}>
                    <div className="notes-canvas-image-resize" data-testid="canvas-image-resize" title={t('notes.canvas.resizeBox')} onPointerDown={(e) => onResizeDown(it.id, e, true)} />
                  </div>
                );
              })}
          {s.tool !== 'select' && writable && (
            <div className="notes-canvas-tool" data-canvas-chrome="" data-testid="canvas-tool-layer" data-tool={s.tool} onPointerDown={onToolDown} onPointerMove={onToolMove} onPointerUp={onToolUp} onPointerCancel={onToolCancel} />
          )}
          {preview.band && <div className="notes-canvas-band" data-canvas-chrome="" data-testid="canvas-band" style={{ left: preview.band.x, top: preview.band.y, width: preview.band.w, height: preview.band.h }} />}
          {selectionBounds && (
            <div
              className={`notes-canvas-selection${frameTakesInput ? ' takes-input' : ''}`}
              data-canvas-chrome=""
              data-testid="canvas-selection"
              data-items={sel.items.size}
              data-strokes={sel.strokes.size}
              style={{ left: selectionBounds.x - 6, top: selectionBounds.y - 6, width: selectionBounds.w + 12, height: selectionBounds.h + 12 }}
              onPointerDown={frameTakesInput ? onFrameDown : undefined}
            />
          )}
        </div>
      </div>
      <div className="notes-canvas-zoom" data-testid="canvas-zoom">
        <button type="button" aria-label={t('notes.zoomOut')} title={t('notes.zoomOut')} data-testid="canvas-zoom-out" onClick={() => setZoom(zoom / ZOOM_STEP)}>
          −
        </button>
        <button type="button" data-testid="canvas-zoom-level" title={t('cmd.zoomTo100')} onClick={() => setZoom(1)}>
          {`${Math.round(zoom * 100)} %`}
        </button>
        <button type="button" aria-label={t('notes.zoomIn')} title={t('notes.zoomIn')} data-testid="canvas-zoom-in" onClick={() => setZoom(zoom * ZOOM_STEP)}>
          +
        </button>
      </div>
    </div>
  );
}

