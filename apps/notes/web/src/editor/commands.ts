// Editing commands that the ribbon, the context menu and the keys call.
import { NodeSelection, TextSelection, type Command, type EditorState, type Transaction } from 'prosemirror-state';
import type { Attrs, MarkType, Node as PMNode, NodeType } from 'prosemirror-model';
import { lift, setBlockType, toggleMark, wrapIn } from 'prosemirror-commands';
import {
  addColumnAfter, addColumnBefore, addRowAfter, addRowBefore, deleteColumn, deleteRow, deleteTable, mergeCells, splitCell,
  toggleHeaderColumn, toggleHeaderRow,
} from 'prosemirror-tables';
import { safeHref } from './values';

/** What commands need of the page editor. */
export interface CommandEditor {
  state: EditorState;
  view: { dispatch(tr: Transaction): void; focus(): void };
  isDestroyed?: boolean;
}

const run = (editor: CommandEditor, cmd: Command, focus = true): boolean => {
  const ok = cmd(editor.state, (tr) => editor.view.dispatch(tr));
  if (ok && focus) editor.view.focus();
  return ok;
};

export type BlockStyle = 'normal' | 'h1' | 'h2' | 'h3' | 'quote' | 'code';

function inNode(state: EditorState, type: NodeType): boolean {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type === type) return true;
  return false;
}

export function blockStyleOf(editor: CommandEditor): BlockStyle {
  const { schema, selection } = editor.state;
  const parent = selection.$from.parent;
  if (parent.type === schema.nodes.codeBlock) return 'code';
  if (parent.type === schema.nodes.heading) return (`h${[1, 2, 3].includes(parent.attrs.level) ? parent.attrs.level : 1}`) as BlockStyle;
  if (inNode(editor.state, schema.nodes.blockquote)) return 'quote';
  return 'normal';
}

export function setBlockStyle(editor: CommandEditor, style: BlockStyle): boolean {
  const { schema } = editor.state;
  let changed = false;
  if (style !== 'quote' && inNode(editor.state, schema.nodes.blockquote)) {
    while (inNode(editor.state, schema.nodes.blockquote) && run(editor, lift, false)) changed = true;
  }
  let ok: boolean;
  switch (style) {
    case 'normal': ok = run(editor, setBlockType(schema.nodes.paragraph)); break;
    case 'h1': case 'h2': case 'h3': ok = run(editor, setBlockType(schema.nodes.heading, { level: Number(style[1]) })); break;
    case 'quote':
      ok = inNode(editor.state, schema.nodes.blockquote) ? false : (run(editor, setBlockType(schema.nodes.paragraph), false), run(editor, wrapIn(schema.nodes.blockquote)));
      break;
    case 'code': ok = run(editor, setBlockType(schema.nodes.codeBlock)); break;
  }
  return ok || changed;
}

/** Removes every mark, then makes the selected blocks paragraphs. */
export function clearFormatting(editor: CommandEditor): boolean {
  const { state } = editor;
  const { from, to } = state.selection;
  const tr = state.tr.removeMark(from, to).setStoredMarks([]);
  const para = state.schema.nodes.paragraph;
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.isTextblock && node.type !== para) {
      try { tr.setBlockType(tr.mapping.map(pos), tr.mapping.map(pos + node.nodeSize), para); } catch { /* a block where a paragraph cannot stand */ }
      return false;
    }
    return true;
  });
  if (!tr.docChanged && !tr.storedMarksSet) return false;
  editor.view.dispatch(tr);
  editor.view.focus();
  return true;
}

export function insertDateTime(editor: CommandEditor, kind: 'date' | 'time' | 'both', now = new Date(), locale?: string): boolean {
  const date = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long', day: 'numeric' }).format(now);
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(now);
  const text = kind === 'date' ? date : kind === 'time' ? time : `${date} ${time}`;
  editor.view.dispatch(editor.state.tr.insertText(text).scrollIntoView());
  editor.view.focus();
  return true;
}

/** The range of the mark of this type around pos within its text block. */
export function markRange(state: EditorState, pos: number, type: MarkType): { from: number; to: number } | null {
  const $pos = state.doc.resolve(pos);
  const parent = $pos.parent;
  const start = $pos.start();
  let index = $pos.index();
  let child = parent.maybeChild(index);
  if ((!child || !type.isInSet(child.marks)) && index > 0) child = parent.child(--index);
  if (!child || !type.isInSet(child.marks)) return null;
  const mark = type.isInSet(child.marks)!;
  let from = start, i = 0;
  for (; i < index; i++) from += parent.child(i).nodeSize;
  let first = index;
  while (first > 0 && mark.isInSet(parent.child(first - 1).marks)) {
    first--;
    from -= parent.child(first).nodeSize;
  }
  let to = from, last = first;
  while (last < parent.childCount && mark.isInSet(parent.child(last).marks)) to += parent.child(last++).nodeSize;
  return { from, to };
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

export type LinkResult = { ok: true } | { ok: false; reason: 'unsafe' };

/** Sets, changes or (with an empty href) removes the link around the selection. */
export function applyLink(editor: CommandEditor, href: string, text = ''): LinkResult {
  const { state } = editor;
  const type = state.schema.marks.link;
  const { from, to, empty } = state.selection;
  const trimmed = href.trim();
  if (!trimmed) {
    const range = empty ? markRange(state, from, type) : { from, to };
    if (range) {
      const around = markRange(state, range.from, type) ?? range;
      editor.view.dispatch(state.tr.removeMark(Math.min(around.from, range.from), Math.max(around.to, range.to), type));
    }
    editor.view.focus();
    return { ok: true };
  }
  const full = SCHEME.test(trimmed) ? trimmed : 'https://' + trimmed;
  if (safeHref(full) === null) return { ok: false, reason: 'unsafe' };
  const mark = type.create({ href: full });
  let tr = state.tr;
  if (empty) {
    const existing = markRange(state, from, type);
    if (existing && !text) tr = tr.removeMark(existing.from, existing.to, type).addMark(existing.from, existing.to, mark);
    else {
      const label = text || trimmed;
      tr = tr.insert(from, state.schema.text(label, [mark])).setSelection(TextSelection.create(tr.doc, from + label.length));
    }
  } else {
    const a = markRange(state, from, type), b = markRange(state, to, type);
    const f = Math.min(from, a?.from ?? from), t = Math.max(to, b?.to ?? to);
    tr = tr.removeMark(f, t, type).addMark(f, t, mark);
  }
  editor.view.dispatch(tr.scrollIntoView());
  editor.view.focus();
  return { ok: true };
}

export function selectedImage(editor: CommandEditor): { pos: number; attrs: Attrs } | null {
  const sel = editor.state.selection;
  return sel instanceof NodeSelection && sel.node.type.name === 'image' ? { pos: sel.from, attrs: sel.node.attrs } : null;
}

export function updateImage(editor: CommandEditor, attrs: Record<string, unknown>): boolean {
  const img = selectedImage(editor);
  if (!img) return false;
  const tr = editor.state.tr.setNodeMarkup(img.pos, undefined, { ...img.attrs, ...attrs });
  tr.setSelection(NodeSelection.create(tr.doc, img.pos));
  editor.view.dispatch(tr);
  return true;
}

export function setBlockChecked(editor: CommandEditor, pos: number, checked: boolean | null): boolean {
  const node = editor.state.doc.nodeAt(pos);
  if (!node || !('checked' in node.attrs)) return false;
  editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, checked }));
  return true;
}

export type TableAction = 'rowBefore' | 'rowAfter' | 'colBefore' | 'colAfter' | 'deleteRow' | 'deleteCol' | 'deleteTable' | 'merge' | 'split' | 'headerRow' | 'headerCol';
const TABLE_COMMANDS: Record<TableAction, Command> = {
  rowBefore: addRowBefore, rowAfter: addRowAfter, colBefore: addColumnBefore, colAfter: addColumnAfter,
  deleteRow, deleteCol: deleteColumn, deleteTable, merge: mergeCells, split: splitCell, headerRow: toggleHeaderRow, headerCol: toggleHeaderColumn,
};

export function inTable(editor: CommandEditor | null | undefined): boolean {
  return !!editor && !editor.isDestroyed && inNode(editor.state, editor.state.schema.nodes.table);
}

export function tableAction(editor: CommandEditor, action: TableAction, dryRun = false): boolean {
  const cmd = TABLE_COMMANDS[action];
  if (dryRun) return cmd(editor.state);
  return run(editor, cmd);
}

export function insertTableWithHeader(editor: CommandEditor, rows: number, cols: number): boolean {
  const { schema } = editor.state;
  const cell = (type: NodeType) => type.createAndFill()!;
  const row = (type: NodeType) => schema.nodes.tableRow.create(null, Array.from({ length: Math.max(1, cols) }, () => cell(type)));
  const table = schema.nodes.table.create(null, [row(schema.nodes.tableHeader), ...Array.from({ length: Math.max(0, rows - 1) }, () => row(schema.nodes.tableCell))]);
  const { from, to } = editor.state.selection;
  const tr = editor.state.tr.replaceSelectionWith(table);
  // The caret goes into the first cell; a replaced empty paragraph maps past the table.
  let at = -1;
  tr.doc.nodesBetween(tr.mapping.map(from, -1), tr.mapping.map(to, 1), (node, pos) => {
    if (node === table) at = pos;
    return at < 0 && !node.isTextblock;
  });
  if (at >= 0) tr.setSelection(TextSelection.near(tr.doc.resolve(at + 3)));
  tr.scrollIntoView();
  editor.view.dispatch(tr);
  editor.view.focus();
  return true;
}

export function setHighlight(editor: CommandEditor, color: string | null): boolean {
  const { from, to, empty } = editor.state.selection;
  const mark = editor.state.schema.marks.highlight.create({ color });
  const tr = empty ? editor.state.tr.addStoredMark(mark) : editor.state.tr.addMark(from, to, mark);
  editor.view.dispatch(tr);
  return true;
}

export function unsetHighlight(editor: CommandEditor): boolean {
  const { from, to, empty } = editor.state.selection;
  const type = editor.state.schema.marks.highlight;
  editor.view.dispatch(empty ? editor.state.tr.removeStoredMark(type) : editor.state.tr.removeMark(from, to, type));
  return true;
}

export function setTextColor(editor: CommandEditor, color?: string | null): boolean {
  const { from, to, empty } = editor.state.selection;
  const type = editor.state.schema.marks.textStyle;
  let tr = editor.state.tr;
  if (!color) tr = empty ? tr.removeStoredMark(type) : tr.removeMark(from, to, type);
  else tr = empty ? tr.addStoredMark(type.create({ color })) : tr.addMark(from, to, type.create({ color }));
  editor.view.dispatch(tr);
  return true;
}

export const toggleHighlight: Command = (state, dispatch) => toggleMark(state.schema.marks.highlight)(state, dispatch);

function insertNode(editor: CommandEditor, node: PMNode, trailing?: string): boolean {
  let tr = editor.state.tr.replaceSelectionWith(node, false);
  if (trailing) tr = tr.insertText(trailing);
  editor.view.dispatch(tr.scrollIntoView());
  editor.view.focus();
  return true;
}

export function insertPageLink(editor: CommandEditor, attrs: { pageId: string; title?: string }): boolean {
  return insertNode(editor, editor.state.schema.nodes.pageLink.create({ pageId: attrs.pageId, title: attrs.title ?? '' }), ' ');
}

export function insertImage(editor: CommandEditor, attrs: Record<string, unknown>): boolean {
  return insertNode(editor, editor.state.schema.nodes.image.create(attrs));
}

export function insertAttachment(editor: CommandEditor, attrs: Record<string, unknown>): boolean {
  return insertNode(editor, editor.state.schema.nodes.attachment.create(attrs));
}

/** A counter for views that show editor state: at most one step per delay after its events. */
export function editorTick(editor: { on(event: 'transaction' | 'selectionUpdate', fn: () => void): () => void }, onTick: (n: number) => void, delay = 80): () => void {
  let n = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const bump = () => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = null;
      onTick(++n);
    }, delay);
  };
  const offs = [editor.on('transaction', bump), editor.on('selectionUpdate', bump)];
  return () => {
    offs.forEach((o) => o());
    if (timer) clearTimeout(timer);
  };
}
