// Decoration plug-ins: tag icons in front of blocks, find-on-page matches
// and the flash of a block another view sent the user to.
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from 'prosemirror-state';
import { Decoration, DecorationSet, type EditorView } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import type { EditorEnv } from './env';
import { tagList } from './schema';
import { tagIcons } from './static';

// ---- tags ----

export const tagsKey = new PluginKey<{ version: number; decorations: DecorationSet }>('notesTags');

function tagDecorations(doc: PMNode, env: EditorEnv, editable: () => boolean, from = 0, to = doc.content.size): Decoration[] {
  const decos: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    const ids = tagList(node.attrs.tags);
    if (ids.length) {
      const checked = node.attrs.checked === true;
      decos.push(Decoration.widget(pos + 1, (view, getPos) => {
        const el = tagIcons(view.dom.ownerDocument, ids, checked, env, true);
        for (const box of el.querySelectorAll<HTMLElement>('[data-testid="tag-checkbox"]')) {
          box.addEventListener('mousedown', (e) => e.preventDefault());
          box.addEventListener('click', (e) => {
            e.preventDefault();
            const at = getPos();
            if (!editable() || at === undefined) return;
            const block = at - 1;
            const n = view.state.doc.nodeAt(block);
            if (n && 'checked' in n.attrs) view.dispatch(view.state.tr.setNodeMarkup(block, undefined, { ...n.attrs, checked: n.attrs.checked !== true }));
          });
        }
        return el;
      }, { side: -1, ignoreSelection: true, key: `tags:${ids.join(',')}:${checked}` }));
      decos.push(Decoration.node(pos, pos + node.nodeSize, { class: checked ? 'notes-tagged notes-done' : 'notes-tagged' }));
    }
    return false;
  });
  return decos;
}

export function notesTags(env: EditorEnv, editable: () => boolean = () => true): Plugin {
  return new Plugin({
    key: tagsKey,
    state: {
      init: (_c, state) => ({ version: 0, decorations: DecorationSet.create(state.doc, tagDecorations(state.doc, env, editable)) }),
      apply(tr, value, _old, state) {
        const version = tr.getMeta(tagsKey) as number | undefined;
        if (version === undefined && !tr.docChanged) return value;
        // Only blocks the transaction touched are looked at again.
        if (version === undefined) return { version: value.version, decorations: remapTags(tr, value.decorations, state.doc, env, editable) };
        return { version, decorations: DecorationSet.create(state.doc, tagDecorations(state.doc, env, editable)) };
      },
    },
    props: { decorations: (state) => tagsKey.getState(state)?.decorations },
  });
}

function remapTags(tr: Transaction, set: DecorationSet, doc: PMNode, env: EditorEnv, editable: () => boolean): DecorationSet {
  let from = Infinity, to = -Infinity;
  tr.mapping.maps.forEach((m, i) => m.forEach((_a, _b, s, e) => {
    const rest = tr.mapping.slice(i + 1);
    from = Math.min(from, rest.map(s, -1));
    to = Math.max(to, rest.map(e, 1));
  }));
  // Attribute steps move nothing: take the documents' own difference too.
  const start = tr.before.content.findDiffStart(doc.content);
  if (start !== null) {
    from = Math.min(from, start);
    to = Math.max(to, tr.before.content.findDiffEnd(doc.content)?.b ?? doc.content.size);
  }
  let mapped = set.map(tr.mapping, doc);
  if (from > to) return mapped;
  const $from = doc.resolve(Math.max(0, Math.min(from, doc.content.size)));
  const $to = doc.resolve(Math.max(0, Math.min(to, doc.content.size)));
  const lo = $from.depth ? $from.before(1) : 0;
  const hi = $to.depth ? $to.after(1) : Math.min(doc.content.size, to);
  mapped = mapped.remove(mapped.find(lo, hi));
  return mapped.add(doc, tagDecorations(doc, env, editable, lo, hi));
}

export function refreshTagDecorations(view: EditorView): void {
  const v = tagsKey.getState(view.state)?.version ?? 0;
  view.dispatch(view.state.tr.setMeta(tagsKey, v + 1));
}

// ---- find ----

export interface FindState {
  query: string;
  matches: { from: number; to: number }[];
  current: number;
}

export const findKey = new PluginKey<FindState>('notesFind');
const EMPTY_FIND: FindState = { query: '', matches: [], current: -1 };

/** Matches of the query in every text block, case folded with a per-character position map. */
export function findMatches(doc: PMNode, query: string): { from: number; to: number }[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return [];
  const out: { from: number; to: number }[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let folded = '';
    const from: number[] = [], to: number[] = [];
    let at = pos + 1;
    node.forEach((child) => {
      if (child.isText) {
        let p = at;
        for (const ch of child.text!) {
          const low = ch.toLocaleLowerCase();
          for (let k = 0; k < low.length; k++) {
            from.push(p);
            to.push(p + ch.length);
          }
          folded += low;
          p += ch.length;
        }
      } else {
        folded += '\ufffc';
        from.push(at);
        to.push(at + child.nodeSize);
      }
      at += child.nodeSize;
    });
    const end = pos + node.nodeSize - 1;
    let i = folded.indexOf(q);
    while (i >= 0) {
      const last = i + q.length - 1;
      out.push({ from: Math.min(from[i], end), to: Math.min(to[last], end) });
      i = folded.indexOf(q, i + q.length);
    }
    return false;
  });
  return out;
}

function findDecorations(state: FindState, doc: PMNode): DecorationSet {
  if (!state.matches.length) return DecorationSet.empty;
  return DecorationSet.create(doc, state.matches.map((m, i) => Decoration.inline(m.from, m.to, {
    class: i === state.current ? 'notes-find notes-find-current' : 'notes-find',
    'data-testid': 'find-match',
  })));
}

export function notesFind(): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: () => EMPTY_FIND,
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(findKey) as FindState | undefined;
        if (meta) return meta;
        if (!tr.docChanged || !value.query.trim()) return value;
        const matches = findMatches(state.doc, value.query);
        const current = matches.length ? Math.min(Math.max(value.current, 0), matches.length - 1) : -1;
        return { query: value.query, matches, current };
      },
    },
    props: {
      decorations(state) {
        const s = findKey.getState(state);
        return s ? findDecorations(s, state.doc) : null;
      },
    },
  });
}

export function findState(state: EditorState): FindState {
  return findKey.getState(state) ?? EMPTY_FIND;
}

export function setFindQuery(view: EditorView, query: string): FindState {
  const matches = findMatches(view.state.doc, query);
  const start = view.state.selection.from;
  let current = matches.findIndex((m) => m.from >= start);
  if (current < 0) current = matches.length ? 0 : -1;
  const next: FindState = { query, matches, current };
  view.dispatch(view.state.tr.setMeta(findKey, next));
  return next;
}

export function selectCurrentMatch(view: EditorView): void {
  const s = findState(view.state);
  const m = s.matches[s.current];
  if (!m) return;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, m.from, m.to)).scrollIntoView());
}

export function stepFind(view: EditorView, delta: number): FindState {
  const s = findState(view.state);
  if (!s.matches.length) return s;
  const n = s.matches.length;
  const next = { ...s, current: (((s.current + delta) % n) + n) % n };
  view.dispatch(view.state.tr.setMeta(findKey, next));
  selectCurrentMatch(view);
  return next;
}

// ---- flash ----

export const flashKey = new PluginKey<{ from: number; to: number } | null>('notesFlash');
export const FLASH_MS = 2000;

export function notesFlash(): Plugin {
  return new Plugin<{ from: number; to: number } | null>({
    key: flashKey,
    state: {
      init: () => null,
      apply(tr, value) {
        const meta = tr.getMeta(flashKey) as { from: number; to: number } | null | undefined;
        if (meta !== undefined) return meta;
        if (!value || !tr.docChanged) return value;
        const from = tr.mapping.map(value.from, 1), to = tr.mapping.map(value.to, -1);
        return from < to ? { from, to } : null;
      },
    },
    props: {
      decorations(state) {
        const f = flashKey.getState(state);
        if (!f || f.to > state.doc.content.size) return null;
        const node = state.doc.nodeAt(f.from);
        if (!node || f.from + node.nodeSize !== f.to) return null;
        return DecorationSet.create(state.doc, [Decoration.node(f.from, f.to, { class: 'notes-flash', 'data-testid': 'flash' })]);
      },
    },
  });
}

/** The position before the block at the path of child indexes, or null. */
export function blockAtPath(doc: PMNode, path: number[]): number | null {
  let node = doc;
  let pos = 0;
  for (let level = 0; level < path.length; level++) {
    const index = path[level];
    if (!Number.isInteger(index) || index < 0 || index >= node.childCount) return null;
    if (level > 0) pos += 1;
    for (let i = 0; i < index; i++) pos += node.child(i).nodeSize;
    node = node.child(index);
  }
  return path.length ? pos : null;
}

export function flashBlock(view: EditorView, path: number[], duration = FLASH_MS): boolean {
  const pos = blockAtPath(view.state.doc, path);
  if (pos === null) return false;
  const node = view.state.doc.nodeAt(pos);
  if (!node) return false;
  const inside = node.isTextblock ? pos + 1 : pos;
  const tr = view.state.tr.setMeta(flashKey, { from: pos, to: pos + node.nodeSize });
  tr.setSelection(TextSelection.near(tr.doc.resolve(inside)));
  view.dispatch(tr);
  const dom = view.nodeDOM(pos);
  if (dom instanceof HTMLElement) dom.scrollIntoView?.({ block: 'center' });
  setTimeout(() => {
    if (!(view as { isDestroyed?: boolean }).isDestroyed) view.dispatch(view.state.tr.setMeta(flashKey, null));
  }, duration);
  return true;
}
