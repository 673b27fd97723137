// Binds the page editor to its mirror's replica.
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction, type Command } from 'prosemirror-state';
import type { Node as PMNode, Schema } from 'prosemirror-model';
import type { EditorView } from 'prosemirror-view';
import { keymap } from 'prosemirror-keymap';
import type { Mavo } from './mavo';
import { ReplicaSync, configTextStyles } from './sync';
import { getEditorSchema } from './schema';

export const EDITOR_ORIGIN = 'notes:editor';
export const bindingKey = new PluginKey<BindingState>('mavoBinding');
export const keeperKey = new PluginKey('notesSelectionKeeper');

/** Meta of the binding's transactions: a non-local update, or its own cursor restore. */
export interface BindingMeta {
  remote?: boolean;
  restore?: boolean;
}

interface BindingState {
  sync: ReplicaSync;
}

export interface BindableMirror {
  doc: Mavo.MavoDoc;
  undo: Mavo.UndoManager;
}

export interface MavoBindingOptions {
  /** The remote-cursor plug-in, made over the binding's sync. */
  presence?: (sync: ReplicaSync) => Plugin;
}

export interface MavoBinding {
  /** The page as the replica holds it: the editor starts from it. */
  doc: PMNode;
  plugins: Plugin[];
  undo: Command;
  redo: Command;
  sync: ReplicaSync;
}

const isRemote = (tr: Transaction) => (tr.getMeta(bindingKey) as BindingMeta | undefined)?.remote === true;

export function mavoBinding(mirror: BindableMirror, options: MavoBindingOptions = {}, schema: Schema = getEditorSchema()): MavoBinding {
  const replica = mirror.doc;
  configTextStyles(replica, schema);
  const sync = new ReplicaSync(replica, schema);
  let view: EditorView | null = null;
  let undoing = false;
  let selectionBefore: { anchor: number; head: number } | null = null;
  let restore: { anchor: number; head: number } | null = null;

  mirror.undo.setOnPush(() => (selectionBefore ? { ...selectionBefore } : null));
  mirror.undo.setOnPop((_kind, value) => {
    if (value && typeof value === 'object' && !Array.isArray(value) && !(value instanceof Uint8Array)) {
      const v = value as { anchor?: unknown; head?: unknown };
      if (typeof v.anchor === 'number' && typeof v.head === 'number') restore = { anchor: v.anchor, head: v.head };
    }
  });

  const applyRemote = (batch: Mavo.EventBatch) => {
    if (batch.by === 'local' && !undoing) return;
    if (!view || (view as { isDestroyed?: boolean }).isDestroyed) {
      sync.rebuildAll();
      return;
    }
    const change = sync.remote(batch);
    if (!change) return;
    const tr = view.state.tr.replaceWith(change.from, change.to, change.nodes);
    tr.setMeta(bindingKey, { remote: true } satisfies BindingMeta).setMeta('addToHistory', false);
    // What the editor shows now is what the replica holds.
    sync.doc = tr.doc;
    view.dispatch(tr);
  };

  const syncPlugin = new Plugin<BindingState>({
    key: bindingKey,
    state: { init: () => ({ sync }), apply: (_tr, v) => v },
    view(v) {
      view = v;
      const off = replica.subscribe(applyRemote);
      return {
        update(v2, prev: EditorState) {
          if (v2.state.doc === sync.doc) return;
          selectionBefore = { anchor: prev.selection.anchor, head: prev.selection.head };
          sync.local(v2.state.doc);
          replica.commit(EDITOR_ORIGIN);
        },
        destroy() {
          off();
          view = null;
        },
      };
    },
  });

  const step = (undo: boolean): Command => (_state, dispatch) => {
    if (!(undo ? mirror.undo.canUndo() : mirror.undo.canRedo())) return false;
    if (!dispatch) return true;
    // Whatever the editor holds is in the replica before the step.
    if (view && view.state.doc !== sync.doc) {
      sync.local(view.state.doc);
      replica.commit(EDITOR_ORIGIN);
    }
    restore = null;
    undoing = true;
    try {
      if (undo) mirror.undo.undo();
      else mirror.undo.redo();
    } finally {
      undoing = false;
    }
    const target = restore as { anchor: number; head: number } | null;
    if (target && view) {
      const size = view.state.doc.content.size;
      const clamp = (n: number) => Math.max(0, Math.min(n, size));
      try {
        const sel = TextSelection.create(view.state.doc, clamp(target.anchor), clamp(target.head));
        view.dispatch(view.state.tr.setSelection(sel).setMeta(bindingKey, { restore: true } satisfies BindingMeta).setMeta('addToHistory', false).scrollIntoView());
      } catch { /* a selection that no longer fits */ }
    }
    return true;
  };
  const undo = step(true), redo = step(false);

  const plugins = [
    atomsWithoutMarks(),
    syncPlugin,
    selectionKeeper(),
    ...(options.presence ? [options.presence(sync)] : []),
    keymap({ 'Mod-z': undo, 'Mod-y': redo, 'Mod-Shift-z': redo }),
  ];
  return { doc: sync.doc, plugins, undo, redo, sync };
}

/** Where a position of the old document lands in the new one, over their one differing stretch. */
export function mapOverChange(oldDoc: PMNode, newDoc: PMNode): (p: number) => number {
  const s = oldDoc.content.findDiffStart(newDoc.content);
  if (s === null) return (p) => p;
  const end = oldDoc.content.findDiffEnd(newDoc.content) ?? { a: oldDoc.content.size, b: newDoc.content.size };
  let eOld = end.a, eNew = end.b;
  if (s > Math.min(eOld, eNew)) {
    const d = s - Math.min(eOld, eNew);
    eOld += d;
    eNew += d;
  }
  const size = newDoc.content.size;
  return (p) => {
    const q = p <= s ? p : p >= eOld ? p + (eNew - eOld) : Math.min(p, eNew);
    return Math.max(0, Math.min(q, size));
  };
}

const RESTORE_WINDOW_MS = 1000;

/** Keeps the caret where the user had it when a remote update replaces blocks. */
export function selectionKeeper(now: () => number = Date.now): Plugin {
  let remoteTimes: number[] = [];
  return new Plugin({
    key: keeperKey,
    filterTransaction(tr) {
      if (tr.getMeta(keeperKey)) return true;
      const meta = tr.getMeta(bindingKey) as BindingMeta | undefined;
      if (meta?.remote) {
        remoteTimes.push(now());
        return true;
      }
      // Only the binding's own cursor restore right after a remote update is held back.
      if (!meta?.restore || tr.docChanged) return true;
      const t = now();
      remoteTimes = remoteTimes.filter((x) => t - x < RESTORE_WINDOW_MS);
      if (!remoteTimes.length) return true;
      remoteTimes.shift();
      return false;
    },
    appendTransaction(trs, oldState, newState) {
      if (!trs.some(isRemote) || !(oldState.selection instanceof TextSelection)) return null;
      const map = mapOverChange(oldState.doc, newState.doc);
      const anchor = map(oldState.selection.anchor), head = map(oldState.selection.head);
      if (newState.selection.anchor === anchor && newState.selection.head === head) return null;
      try {
        return newState.tr.setSelection(TextSelection.create(newState.doc, anchor, head)).setMeta(keeperKey, true).setMeta('addToHistory', false);
      } catch {
        return null;
      }
    },
  });
}

/** The stored layout has no marks on inline nodes other than text: a mark set over a selection leaves them out. */
export function atomsWithoutMarks(): Plugin {
  return new Plugin({
    appendTransaction(trs, old, state) {
      if (!trs.some((t) => t.docChanged)) return null;
      // Mark steps move no positions, so the changed stretch comes from the documents.
      const from = old.doc.content.findDiffStart(state.doc.content);
      if (from === null) return null;
      const to = old.doc.content.findDiffEnd(state.doc.content)?.b ?? state.doc.content.size;
      const tr = state.tr;
      state.doc.nodesBetween(Math.max(0, Math.min(from, to) - 1), Math.min(state.doc.content.size, Math.max(from, to) + 1), (node, pos) => {
        if (node.isInline && !node.isText && node.marks.length) tr.setNodeMarkup(pos, undefined, node.attrs, []);
        return !node.isInline;
      });
      return tr.docChanged ? tr.setMeta('addToHistory', false) : null;
    },
  });
}
