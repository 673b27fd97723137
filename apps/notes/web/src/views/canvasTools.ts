// The drawing tool, the canvas selection and the ink preferences: one store
// shared by the canvas view and the Draw tab.
import { useSyncExternalStore } from 'react';
import { DEFAULT_INK_PREFS, INK_PREFS_KEY, readInkPrefs, type InkPrefs } from './inkModel';

export type CanvasTool = 'select' | 'pen' | 'highlighter' | 'eraser' | 'lasso';

export interface CanvasToolSnapshot extends InkPrefs {
  tool: CanvasTool;
  items: ReadonlySet<string>;
  strokes: ReadonlySet<string>;
}

const EMPTY: ReadonlySet<string> = new Set();

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class CanvasToolState {
  private state: CanvasToolSnapshot;
  private listeners = new Set<() => void>();

  constructor(prefs: InkPrefs = { ...DEFAULT_INK_PREFS }) {
    this.state = { tool: 'select', items: EMPTY, strokes: EMPTY, ...prefs };
  }

  static load(): CanvasToolState {
    let raw: string | null = null;
    try {
      raw = storage()?.getItem(INK_PREFS_KEY) ?? null;
    } catch {
      raw = null;
    }
    return new CanvasToolState(readInkPrefs(raw));
  }

  readonly get = (): CanvasToolSnapshot => this.state;

  readonly subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private set(patch: Partial<CanvasToolSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn();
  }

  /** Any tool but lasso and select clears the selection. */
  setTool(tool: CanvasTool): void {
    const clear = tool !== 'lasso' && tool !== 'select';
    if (tool === this.state.tool && (!clear || (!this.state.items.size && !this.state.strokes.size))) return;
    this.set(clear ? { tool, items: EMPTY, strokes: EMPTY } : { tool });
  }

  setSelection(items: Iterable<string>, strokes: Iterable<string>): void {
    const i = new Set(items);
    const s = new Set(strokes);
    if (!i.size && !s.size && !this.state.items.size && !this.state.strokes.size) return;
    this.set({ items: i.size ? i : EMPTY, strokes: s.size ? s : EMPTY });
  }

  clearSelection(): void {
    this.setSelection([], []);
  }

  setPrefs(patch: Partial<InkPrefs>): void {
    const next = { ...this.state, ...patch };
    const prefs: InkPrefs = { penColor: next.penColor, penWidth: next.penWidth, hlColor: next.hlColor, hlWidth: next.hlWidth };
    this.set(prefs);
    try {
      storage()?.setItem(INK_PREFS_KEY, JSON.stringify(prefs));
    } catch {
      /* storage full or refused: the choice still holds for this session */
    }
  }
}

let shared: CanvasToolState | null = null;

/** The page's one tool store, preferences read on first use. */
export function canvasToolState(): CanvasToolState {
  shared ??= CanvasToolState.load();
  return shared;
}

export function useCanvasTools(store: CanvasToolState = canvasToolState()): CanvasToolSnapshot {
  return useSyncExternalStore(store.subscribe, store.get);
}
