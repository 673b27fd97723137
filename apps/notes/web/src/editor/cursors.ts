// Carets of others: the editor's selection as engine cursors in a store with
// expiring per-peer states, and the plug-in that draws the others'.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import { mavoApi, type Mavo } from './mavo';
import { isList, isMap, isText } from './layout';
import type { ReplicaSync } from './sync';
import { bindingKey, type BindingMeta } from './binding';
import { parseColor } from './values';

export const CURSOR_LIFETIME_MS = 30_000;

export interface CursorUser {
  name: string;
  color: string;
}

export interface CursorState {
  anchor: Uint8Array | null;
  focus: Uint8Array | null;
  user: CursorUser;
}

/** The text container and UTF-16 offset of an editor position inside a text block, or null. */
export function textAt(sync: ReplicaSync, doc: PMNode, pos: number): { text: Mavo.MavoText; offset: number } | null {
  const $pos = doc.resolve(pos);
  if (!$pos.parent.isTextblock || $pos.depth < 1) return null;
  let map: Mavo.MavoMap | null = sync.blockMap($pos.index(0));
  for (let d = 1; map && d < $pos.depth; d++) {
    const list = map.get('children');
    const c = isList(list) ? list.get($pos.index(d)) : undefined;
    map = isMap(c) ? c : null;
  }
  if (!map) return null;
  // The gap between atoms that holds the position, and the offset in it.
  const block = $pos.parent;
  const at = $pos.parentOffset;
  let gap = 0, offset = 0, p = 0;
  block.forEach((child) => {
    if (p >= at) return;
    if (child.isText) offset += Math.min(child.nodeSize, at - p);
    else { gap++; offset = 0; }
    p += child.nodeSize;
  });
  const list = map.get('children');
  if (!isList(list)) return null;
  let g = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list.get(i);
    if (isMap(c)) g++;
    else if (g === gap && isText(c)) return { text: c, offset: Math.min(offset, c.length) };
  }
  return null;
}

/** The editor position of a text container's offset, or null when the editor does not show it. */
export function positionOf(sync: ReplicaSync, doc: PMNode, containerId: string, offset: number): number | null {
  let found: number | null = null;
  const visit = (map: Mavo.MavoMap, node: PMNode, start: number): boolean => {
    const list = map.get('children');
    if (!isList(list)) return false;
    if (node.isTextblock) {
      let gap = 0;
      for (let i = 0; i < list.length; i++) {
        const c = list.get(i);
        if (isMap(c)) gap++;
        else if (isText(c) && c.id === containerId) {
          // Walk the block's inline content to the gap, then by text units.
          let p = start + 1, g = 0, left = offset;
          for (let k = 0; k < node.childCount; k++) {
            const child = node.child(k);
            if (g === gap && child.isText) {
              if (left <= child.nodeSize) { found = p + left; return true; }
              left -= child.nodeSize;
            } else if (!child.isText) {
              if (g === gap) break;
              g++;
            }
            p += child.nodeSize;
          }
          found = p;
          return true;
        }
      }
      return false;
    }
    let p = start + 1;
    for (let i = 0; i < node.childCount && i < list.length; i++) {
      const c = list.get(i);
      if (isMap(c) && visit(c, node.child(i), p)) return true;
      p += node.child(i).nodeSize;
    }
    return false;
  };
  let p = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const m = sync.blockMap(i);
    if (m && visit(m, doc.child(i), p)) return found;
    p += doc.child(i).nodeSize;
  }
  return null;
}

export class CursorStore {
  readonly store: Mavo.EphemeralStore;

  constructor(readonly peer: string, lifetime = CURSOR_LIFETIME_MS) {
    this.store = new (mavoApi().EphemeralStore)(lifetime);
  }

  setLocal(state: CursorState): void {
    this.store.set(this.peer, { anchor: state.anchor, focus: state.focus, user: { ...state.user } });
  }

  local(): CursorState | null {
    return asState(this.store.get(this.peer));
  }

  /** Every peer's state but this replica's own. */
  remote(): [string, CursorState][] {
    const out: [string, CursorState][] = [];
    for (const [peer, v] of Object.entries(this.store.getAllStates())) {
      const s = asState(v);
      if (peer !== this.peer && s) out.push([peer, s]);
    }
    return out;
  }

  destroy(): void {
    this.store.destroy();
  }
}

function asState(v: unknown): CursorState | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const bytes = (x: unknown) => (x instanceof Uint8Array ? x : null);
  const u = (o.user ?? {}) as Record<string, unknown>;
  return { anchor: bytes(o.anchor), focus: bytes(o.focus), user: { name: typeof u.name === 'string' ? u.name : '', color: typeof u.color === 'string' ? u.color : '' } };
}

const cursorsKey = new PluginKey('notesRemoteCursors');

/**
 * Keeps the local selection in the cursor store and draws the others' carets
 * and selections. lookup gives a peer's name and colour when the application knows them.
 */
export function remoteCursors(sync: ReplicaSync, replica: Mavo.MavoDoc, cursors: CursorStore, user: CursorUser, lookup: (peer: string) => CursorUser | null | undefined = () => null): Plugin {
  const { Cursor } = mavoApi();
  const encodeAt = (doc: PMNode, pos: number): Uint8Array | null => {
    const t = textAt(sync, doc, pos);
    if (!t) return null;
    try {
      return t.text.getCursor(t.offset)?.encode() ?? null;
    } catch {
      // Between the halves of a surrogate pair: the character's start.
      return t.offset > 0 ? (t.text.getCursor(t.offset - 1)?.encode() ?? null) : null;
    }
  };
  const resolve = (doc: PMNode, bytes: Uint8Array | null): number | null => {
    if (!bytes) return null;
    try {
      const c = Cursor.decode(bytes);
      const at = replica.getCursorPos(c);
      return at ? positionOf(sync, doc, c.containerId(), at.offset) : null;
    } catch {
      return null;
    }
  };
  const build = (doc: PMNode): DecorationSet => {
    const decos: Decoration[] = [];
    for (const [peer, s] of cursors.remote()) {
      const head = resolve(doc, s.focus);
      if (head === null) continue;
      const anchor = resolve(doc, s.anchor) ?? head;
      const known = lookup(peer);
      const name = known?.name || s.user.name || '…';
      const color = parseColor(known?.color) ?? parseColor(s.user.color) ?? '#888888';
      if (anchor !== head) {
        decos.push(Decoration.inline(Math.min(anchor, head), Math.max(anchor, head), { 'data-peer': peer, style: `background-color: ${color}33` }));
      }
      decos.push(Decoration.widget(head, (view) => {
        const d = view.dom.ownerDocument;
        const caret = d.createElement('span');
        caret.className = 'notes-remote-caret';
        caret.dataset.testid = 'remote-cursor';
        caret.style.setProperty('--notes-peer', color);
        const label = d.createElement('span');
        label.className = 'notes-remote-caret-label';
        label.textContent = name;
        caret.append('\u2060', label, '\u2060');
        return caret;
      }, { key: `cursor:${peer}:${name}:${color}`, side: 1 }));
    }
    return DecorationSet.create(doc, decos);
  };
  return new Plugin({
    key: cursorsKey,
    state: {
      init: () => DecorationSet.empty,
      // A remote update may bring the text a caret points into.
      apply: (tr, set, _old, state) => (tr.getMeta(cursorsKey) || (tr.getMeta(bindingKey) as BindingMeta | undefined)?.remote ? build(state.doc) : set.map(tr.mapping, tr.doc)),
    },
    props: { decorations: (state) => cursorsKey.getState(state) },
    view(view: EditorView) {
      const redraw = () => {
        if (!(view as { isDestroyed?: boolean }).isDestroyed) view.dispatch(view.state.tr.setMeta(cursorsKey, true).setMeta('addToHistory', false));
      };
      // A local change to another peer's state is a caret dropped here.
      const off = cursors.store.subscribe((e) => {
        if (e.by !== 'local' || [...e.added, ...e.updated, ...e.removed].some((k) => k !== cursors.peer)) queueMicrotask(redraw);
      });
      const publish = () => {
        const { anchor, head } = view.state.selection;
        cursors.setLocal({ anchor: encodeAt(view.state.doc, anchor), focus: encodeAt(view.state.doc, head), user });
      };
      publish();
      return {
        update(v, prev) {
          if (v.state.selection.eq(prev.selection) && v.state.doc === prev.doc) return;
          publish();
        },
        destroy: off,
      };
    },
  });
}
