// What the notes ribbon decides without drawing anything.
import { chainCommands, toggleMark } from 'prosemirror-commands';
import { liftListItem, sinkListItem, wrapInList } from 'prosemirror-schema-list';
import type { Command, EditorState } from 'prosemirror-state';
import type { MarkType, NodeType } from 'prosemirror-model';
import type { CommandEditor } from '../editor';
import { findNode, type ControllerState } from '../controller';

export const HIGHLIGHTS = [
  { color: '#FFF59D', key: 'notes.highlight.c1' },
  { color: '#C8E6C9', key: 'notes.highlight.c2' },
  { color: '#B3E5FC', key: 'notes.highlight.c3' },
  { color: '#F8BBD0', key: 'notes.highlight.c4' },
  { color: '#FFE0B2', key: 'notes.highlight.c5' },
] as const;

export const ZOOM_STEPS = [0.75, 0.9, 1, 1.1, 1.25, 1.5, 2];

export const BLOCK_STYLES = [
  { id: 'normal', key: 'notes.style.normal' },
  { id: 'h1', key: 'notes.style.h1' },
  { id: 'h2', key: 'notes.style.h2' },
  { id: 'h3', key: 'notes.style.h3' },
  { id: 'quote', key: 'notes.style.quote' },
  { id: 'code', key: 'notes.style.code' },
] as const;

export const ACCENT = '#7719AA';
export const TABLE_COLOUR = '#0f766e';
export const PICTURE_COLOUR = '#7c3aed';

/** The zoom one step in or out; a zoom between steps steps from 1. Null at either end. */
export function zoomStep(zoom: number, dir: -1 | 1): number | null {
  let at = ZOOM_STEPS.indexOf(zoom);
  if (at < 0) at = ZOOM_STEPS.indexOf(1);
  const next = at + dir;
  return next >= 0 && next < ZOOM_STEPS.length ? ZOOM_STEPS[next] : null;
}

export const zoomLabel = (zoom: number) => `${Math.round(zoom * 100)} %`;

/** The ribbon's document title: the selected page node's, else the open page's, else none. */
export function documentTitle(state: Pick<ControllerState, 'notebook' | 'page' | 'opened' | 'notebooks'>): string | undefined {
  const tree = state.notebooks.find((n) => n.summary.id === state.notebook)?.tree;
  const node = tree ? findNode(tree, state.page) : undefined;
  return node?.title || state.opened?.title || undefined;
}

export function markActive(state: EditorState, type: MarkType): boolean {
  const { from, to, empty, $from } = state.selection;
  if (empty) return !!type.isInSet(state.storedMarks ?? $from.marks());
  return state.doc.rangeHasMark(from, to, type);
}

/** The colour of the text at the selection when it is a plain "#rrggbb". */
export function textColourAt(state: EditorState): string | null {
  const { $from } = state.selection;
  const mark = state.schema.marks.textStyle.isInSet(state.storedMarks ?? $from.marks());
  const c = mark?.attrs.color;
  return typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c) ? c : null;
}

const run = (editor: CommandEditor, cmd: Command): boolean => {
  const ok = cmd(editor.state, (tr) => editor.view.dispatch(tr));
  editor.view.focus();
  return ok;
};

export function toggleMarkOn(editor: CommandEditor, name: string): boolean {
  return run(editor, toggleMark(editor.state.schema.marks[name]));
}

export type ListKind = 'bulletList' | 'orderedList' | 'taskList';

/** The innermost list around the selection, with its position. */
export function listAt(state: EditorState): { type: NodeType; pos: number } | null {
  const $from = state.selection.$from;
  for (let d = $from.depth; d > 0; d--) {
    const n = $from.node(d);
    if (n.type.name === 'bulletList' || n.type.name === 'orderedList' || n.type.name === 'taskList') return { type: n.type, pos: $from.before(d) };
  }
  return null;
}

const itemOf = (state: EditorState, list: string) => state.schema.nodes[list === 'taskList' ? 'taskItem' : 'listItem'];

/** Out of that list when inside one; a list of another kind changes kind; otherwise the blocks become that list. */
export function toggleList(editor: CommandEditor, kind: ListKind): boolean {
  const { schema } = editor.state;
  const at = listAt(editor.state);
  if (at?.type.name === kind) return run(editor, liftListItem(itemOf(editor.state, kind)));
  if (at && itemOf(editor.state, at.type.name) === itemOf(editor.state, kind)) {
    editor.view.dispatch(editor.state.tr.setNodeMarkup(at.pos, schema.nodes[kind]));
    editor.view.focus();
    return true;
  }
  if (at) {
    // A task list and another list have different items: leave the list first.
    for (let i = 0; i < 8 && listAt(editor.state); i++) if (!liftListItem(itemOf(editor.state, listAt(editor.state)!.type.name))(editor.state, (tr) => editor.view.dispatch(tr))) break;
  }
  return run(editor, wrapInList(schema.nodes[kind]));
}

export function indent(editor: CommandEditor, out: boolean): boolean {
  const { taskItem, listItem } = editor.state.schema.nodes;
  return run(editor, out ? chainCommands(liftListItem(taskItem), liftListItem(listItem)) : chainCommands(sinkListItem(taskItem), sinkListItem(listItem)));
}

export function insertRule(editor: CommandEditor): boolean {
  const tr = editor.state.tr.replaceSelectionWith(editor.state.schema.nodes.horizontalRule.create());
  editor.view.dispatch(tr.scrollIntoView());
  editor.view.focus();
  return true;
}

export function insertText(editor: CommandEditor, text: string): boolean {
  if (!text) return false;
  editor.view.dispatch(editor.state.tr.insertText(text).scrollIntoView());
  editor.view.focus();
  return true;
}

/** The link address at the selection, or the empty text. */
export function linkAt(state: EditorState): string {
  const { from, to } = state.selection;
  let href = '';
  state.doc.nodesBetween(from, Math.max(to, from + 1), (n) => {
    const link = n.marks.find((mk) => mk.type.name === 'link');
    if (link && !href) href = String(link.attrs.href ?? '');
  });
  return href;
}
