// Note tags: the built-in set, icons and colours, and toggling them on blocks.
import type { EditorState, Transaction } from 'prosemirror-state';
import type { Node as PMNode } from 'prosemirror-model';
import { parseColor } from './values';
import { tagList } from './schema';

export interface TagDef {
  id: string;
  kind: string;
  label: string;
  icon: string;
  color: string | null;
}

export const BUILTIN_TAGS: { id: string; kind: string; shortcut: number | null }[] = [
  { id: 'todo', kind: 'toDo', shortcut: 1 },
  { id: 'important', kind: 'important', shortcut: 2 },
  { id: 'question', kind: 'question', shortcut: 3 },
  { id: 'remember', kind: 'remember', shortcut: 4 },
  { id: 'definition', kind: 'definition', shortcut: 5 },
  { id: 'highlight', kind: 'highlight', shortcut: 6 },
  { id: 'contact', kind: 'contact', shortcut: 7 },
  { id: 'address', kind: 'address', shortcut: 8 },
  { id: 'phone', kind: 'phone', shortcut: 9 },
  { id: 'idea', kind: 'idea', shortcut: null },
  { id: 'critical', kind: 'critical', shortcut: null },
];

export const TAG_ICON_CHOICES = ['star', 'flag', 'heart', 'lock', 'clock', 'pin', 'smile', 'lightbulb', 'question', 'exclamation', 'bookmark', 'person'];
export const TAG_COLOR_CHOICES = ['#7719AA', '#D13438', '#CA5010', '#C19C00', '#498205', '#038387', '#0078D4', '#5C2E91', '#69797E'];

const KIND_COLORS: Record<string, string> = {
  toDo: '#0078D4', customToDo: '#0078D4', important: '#C19C00', question: '#5C2E91', idea: '#C19C00', critical: '#D13438',
  contact: '#038387', address: '#038387', phone: '#038387', remember: '#CA5010', definition: '#498205', highlight: '#C19C00',
};

// Line drawings in a 20 × 20 box.
const DRAWINGS: Record<string, string[]> = {
  checkbox: ['M4 4h12v12H4z'],
  checked: ['M4 4h12v12H4z', 'M6.5 10.5l2.5 2.5 4.5-6'],
  star: ['M10 2.5l2.3 4.8 5.2.7-3.8 3.6.9 5.2-4.6-2.5-4.6 2.5.9-5.2L2.5 8l5.2-.7z'],
  question: ['M7 7.5a3 3 0 1 1 4.2 2.7c-.8.4-1.2 1-1.2 1.8v.8', 'M10 15.5v.5'],
  lightbulb: ['M7 13.5c0-2-2.5-3-2.5-6a5.5 5.5 0 0 1 11 0c0 3-2.5 4-2.5 6z', 'M8 16h4', 'M8.5 18h3'],
  exclamation: ['M10 3v9', 'M10 15.5v.5'],
  person: ['M10 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M4 17c.5-3.5 3-5 6-5s5.5 1.5 6 5'],
  house: ['M3 9.5L10 3l7 6.5', 'M5 8v9h10V8', 'M8.5 17v-5h3v5'],
  phone: ['M5 3h3l1.5 4-2 1.5a9 9 0 0 0 4 4l1.5-2 4 1.5v3a2 2 0 0 1-2 2A14 14 0 0 1 3 5a2 2 0 0 1 2-2z'],
  bookmark: ['M5 3h10v14l-5-3.5L5 17z'],
  book: ['M3 4.5c2.5-1 5-1 7 .5 2-1.5 4.5-1.5 7-.5v12c-2.5-1-5-1-7 .5-2-1.5-4.5-1.5-7-.5z', 'M10 5v12'],
  marker: ['M12.5 3.5l4 4-8 8h-4v-4z', 'M3 18h14'],
  flag: ['M5 18V3', 'M5 3.5h10l-2 3.5 2 3.5H5'],
  heart: ['M10 16.5S3 12 3 7.5A3.5 3.5 0 0 1 10 6a3.5 3.5 0 0 1 7 1.5c0 4.5-7 9-7 9z'],
  lock: ['M5 9h10v8H5z', 'M7 9V6.5a3 3 0 0 1 6 0V9'],
  clock: ['M10 17.5a7.5 7.5 0 1 0 0-15 7.5 7.5 0 0 0 0 15z', 'M10 6v4l3 2'],
  pin: ['M10 18s-5.5-5.5-5.5-9.5a5.5 5.5 0 0 1 11 0C15.5 12.5 10 18 10 18z', 'M10 10.5a2 2 0 1 0 0-4 2 2 0 0 0 0 4z'],
  smile: ['M10 17.5a7.5 7.5 0 1 0 0-15 7.5 7.5 0 0 0 0 15z', 'M7 11.5a3.5 3.5 0 0 0 6 0', 'M7.5 8h.01', 'M12.5 8h.01'],
};

export const TAG_ICONS = Object.keys(DRAWINGS);

export function isToDoKind(kind: unknown): boolean {
  return kind === 'toDo' || kind === 'customToDo';
}

export function tagStyle(def: TagDef | null | undefined): { icon: string; color: string } {
  if (!def) return { icon: 'star', color: '#69797E' };
  const icon = def.icon in DRAWINGS ? def.icon : isToDoKind(def.kind) ? 'checkbox' : 'star';
  const color = parseColor(def.color) ?? KIND_COLORS[def.kind] ?? '#7719AA';
  return { icon, color };
}

const SVG = 'http://www.w3.org/2000/svg';

export function tagIconSvg(icon: string, color: string, checked = false, size = 16, doc: Document = document): SVGSVGElement {
  const svg = doc.createElementNS(SVG, 'svg');
  const name = icon === 'checkbox' && checked ? 'checked' : icon in DRAWINGS ? icon : 'star';
  const attrs: Record<string, string> = {
    width: String(size), height: String(size), viewBox: '0 0 20 20', fill: 'none', stroke: parseColor(color) ?? '#69797E',
    'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  for (const d of DRAWINGS[name]) {
    const path = doc.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

/** The label of a tag: its definition's, else the catalog's for built-in ids, else the id. */
export function tagLabel(def: TagDef | null | undefined, id: string, t: (key: string) => string): string {
  if (def?.label) return def.label;
  const key = 'notes.tag.' + id;
  const text = t(key);
  return text && text !== key ? text : id;
}

interface TagEditor {
  state: EditorState;
  view: { dispatch(tr: Transaction): void; focus(): void };
}

function textBlocksInSelection(state: EditorState): { node: PMNode; pos: number }[] {
  const out: { node: PMNode; pos: number }[] = [];
  const { from, to } = state.selection;
  state.doc.nodesBetween(from, Math.max(to, from), (node, pos) => {
    if (node.isTextblock) {
      out.push({ node, pos });
      return false;
    }
    return true;
  });
  if (!out.length) {
    const $from = state.selection.$from;
    if ($from.parent.isTextblock && $from.depth > 0) out.push({ node: $from.parent, pos: $from.before() });
  }
  return out;
}

export function selectionTags(editor: TagEditor): string[] {
  const $from = editor.state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    const n = $from.node(d);
    if (n.isTextblock) return tagList(n.attrs.tags);
  }
  return [];
}

export function toggleTag(editor: TagEditor, id: string, withCheckbox = id === 'todo'): boolean {
  const present = selectionTags(editor).includes(id);
  const tr = editor.state.tr;
  for (const { node, pos } of textBlocksInSelection(editor.state)) {
    if (!('tags' in node.attrs)) continue;
    const tags = tagList(node.attrs.tags).filter((t) => t !== id);
    if (!present) tags.push(id);
    const attrs: Record<string, unknown> = { ...node.attrs, tags: tags.length ? tags : null };
    if (withCheckbox) attrs.checked = present ? null : false;
    tr.setNodeMarkup(pos, undefined, attrs);
  }
  if (!tr.docChanged) return false;
  editor.view.dispatch(tr);
  editor.view.focus();
  return true;
}

export function clearTags(editor: TagEditor): boolean {
  const tr = editor.state.tr;
  for (const { node, pos } of textBlocksInSelection(editor.state)) {
    if (!tagList(node.attrs.tags).length) continue;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, tags: null, checked: null });
  }
  if (!tr.docChanged) return false;
  editor.view.dispatch(tr);
  return true;
}
