// The page editor's plug-ins, keys and views, in the order the page needs them.
import { Plugin, NodeSelection, type Command } from 'prosemirror-state';
import type { EditorView, NodeView, NodeViewConstructor } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import { keymap } from 'prosemirror-keymap';
import {
  baseKeymap, chainCommands, createParagraphNear, exitCode, liftEmptyBlock, newlineInCode, setBlockType, splitBlock, toggleMark, wrapIn,
} from 'prosemirror-commands';
import { liftListItem, sinkListItem, splitListItem, wrapInList } from 'prosemirror-schema-list';
import { InputRule, inputRules } from 'prosemirror-inputrules';
import { dropCursor } from 'prosemirror-dropcursor';
import { gapCursor } from 'prosemirror-gapcursor';
import { addRowAfter, columnResizing, goToNextCell, isInTable, tableEditing } from 'prosemirror-tables';
import { getEditorSchema } from './schema';
import { defaultEnv, type EditorEnv, type LiveTitles } from './env';
import { pageNodeViews } from './views';
import { notesFind, notesFlash, notesTags } from './decorations';
import { clearFormatting, insertDateTime, toggleHighlight } from './commands';
import { BUILTIN_TAGS, isToDoKind, toggleTag } from './tags';
import { safeHref } from './values';

const schema = getEditorSchema();
const n = schema.nodes, m = schema.marks;

export interface ExtensionOptions {
  env?: EditorEnv;
  live?: LiveTitles | null;
  onOpenPage?: ((docId: string) => void) | null;
  taskLabel?: ((text: string) => string) | null;
}

/** Enter keeps a block's tags and canvas item; its check box state stays behind. */
const splitResettingChecked: Command = (state, dispatch) => {
  const old = state.selection.$from.parent;
  return splitBlock(state, dispatch && ((tr) => {
    const $from = tr.selection.$from;
    const block = $from.parent;
    if ($from.depth > 0 && block.isTextblock && 'tags' in block.attrs) {
      const attrs = { ...block.attrs, tags: old.attrs.tags ?? null, canvasItem: old.attrs.canvasItem ?? null, checked: null };
      if (attrs.tags !== block.attrs.tags || attrs.canvasItem !== block.attrs.canvasItem || block.attrs.checked !== null) tr.setNodeMarkup($from.before(), undefined, attrs);
    }
    dispatch(tr);
  }));
};

const hardBreak: Command = chainCommands(exitCode, (state, dispatch) => {
  dispatch?.(state.tr.replaceSelectionWith(n.hardBreak.create()).scrollIntoView());
  return true;
});

function kitKeys(): Plugin {
  return keymap({
    'Mod-b': toggleMark(m.bold), 'Mod-i': toggleMark(m.italic), 'Mod-u': toggleMark(m.underline),
    'Mod-Shift-s': toggleMark(m.strike), 'Mod-e': toggleMark(m.code),
    'Mod-Alt-0': setBlockType(n.paragraph),
    'Mod-Alt-1': setBlockType(n.heading, { level: 1 }), 'Mod-Alt-2': setBlockType(n.heading, { level: 2 }), 'Mod-Alt-3': setBlockType(n.heading, { level: 3 }),
    'Mod-Shift-b': wrapIn(n.blockquote), 'Mod-Alt-c': setBlockType(n.codeBlock),
    'Mod-Shift-8': wrapInList(n.bulletList), 'Mod-Shift-7': wrapInList(n.orderedList), 'Mod-Shift-9': wrapInList(n.taskList),
    'Shift-Enter': hardBreak, 'Mod-Enter': hardBreak,
    Enter: chainCommands(splitListItem(n.listItem), splitListItem(n.taskItem), newlineInCode, createParagraphNear, liftEmptyBlock, splitResettingChecked),
    Tab: chainCommands(sinkListItem(n.listItem), sinkListItem(n.taskItem)),
    'Shift-Tab': chainCommands(liftListItem(n.listItem), liftListItem(n.taskItem)),
  });
}

/** Typed addresses become links when a blank follows them. */
export function autolinkRule(): InputRule {
  return new InputRule(/(?:^|\s)((?:https?:\/\/|www\.)[^\s]+)\s$/, (state, match, _start, end) => {
    const url = match[1];
    const href = url.startsWith('www.') ? 'https://' + url : url;
    if (!safeHref(href)) return null;
    const from = end - url.length;
    return state.tr.insertText(' ', end).addMark(from, end, m.link.create({ href }));
  });
}

/** The table plug-in, keeping its corrections of the selection but none of the document's shape. */
function tableEditingKeepingShape(): Plugin {
  const inner = tableEditing();
  const append = inner.spec.appendTransaction;
  return new Plugin({
    ...inner.spec,
    appendTransaction: append ? (trs, old, state) => {
      const tr = append.call(inner, trs, old, state);
      return tr && !tr.docChanged ? tr : null;
    } : undefined,
  });
}

/**
 * Tab and Shift-Tab move between a table's cells, as the list keys before them
 * move list items; Tab in the last cell adds a row. Outside a table they pass.
 */
function tableCellKeys(editable: () => boolean): Plugin {
  const next: Command = (state, dispatch, view) => {
    if (!isInTable(state)) return false;
    if (goToNextCell(1)(state, dispatch)) return true;
    if (!editable() || !dispatch || !view) return true;
    addRowAfter(state, dispatch);
    goToNextCell(1)(view.state, dispatch);
    return true;
  };
  const previous: Command = (state, dispatch) => isInTable(state) && (goToNextCell(-1)(state, dispatch) || true);
  return keymap({ Tab: next, 'Shift-Tab': previous });
}

class TaskItemView implements NodeView {
  dom: HTMLElement;
  contentDOM: HTMLElement;
  private box: HTMLInputElement;

  constructor(private node: PMNode, private view: EditorView, private getPos: () => number | undefined, private label: ((text: string) => string) | null) {
    const doc = view.dom.ownerDocument;
    this.dom = doc.createElement('li');
    this.dom.dataset.type = 'taskItem';
    const wrap = doc.createElement('label');
    wrap.contentEditable = 'false';
    this.box = doc.createElement('input');
    this.box.type = 'checkbox';
    this.box.addEventListener('mousedown', (e) => e.preventDefault());
    this.box.addEventListener('change', () => {
      const pos = this.getPos();
      if (pos === undefined || !this.view.editable) {
        this.box.checked = this.node.attrs.checked === true;
        return;
      }
      this.view.dispatch(this.view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, checked: this.box.checked }));
    });
    wrap.appendChild(this.box);
    this.contentDOM = doc.createElement('div');
    this.dom.append(wrap, this.contentDOM);
    this.render();
  }

  private render(): void {
    const checked = this.node.attrs.checked === true;
    this.dom.dataset.checked = String(checked);
    this.box.checked = checked;
    if (this.label) this.box.setAttribute('aria-label', this.label(this.node.firstChild?.textContent ?? ''));
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  ignoreMutation(mutation: MutationRecord | { type: string; target: Node }): boolean {
    return !this.contentDOM.contains(mutation.target);
  }
}

export interface PageExtensions {
  plugins: Plugin[];
  nodeViews: Record<string, NodeViewConstructor>;
}

export function pageEditorExtensions(options: ExtensionOptions = {}): PageExtensions {
  const env = options.env ?? defaultEnv;
  let editable = () => true;
  const editableProbe = new Plugin({ view: (view) => { editable = () => view.editable; return {}; } });
  return {
    plugins: [
      editableProbe,
      inputRules({ rules: [autolinkRule()] }),
      kitKeys(),
      keymap(baseKeymap),
      dropCursor(),
      gapCursor(),
      columnResizing({ cellMinWidth: 40 }),
      tableEditingKeepingShape(),
      tableCellKeys(() => editable()),
      notesTags(env, () => editable()),
      notesFind(),
      notesFlash(),
    ],
    nodeViews: {
      ...pageNodeViews({ env, live: options.live, onOpenPage: options.onOpenPage }),
      taskItem: (node, view, getPos) => new TaskItemView(node, view, getPos, options.taskLabel ?? null),
    },
  };
}

export interface KeyOptions {
  env?: EditorEnv;
  onLink?: () => void;
  onPageLinkPicker?: () => void;
  onFind?: () => void;
  dragLabel?: string;
  locale?: string;
}

/** The page's own keys, the "[[" rule and the block drag handle. */
export function notesKeys(o: KeyOptions = {}): Plugin[] {
  const env = o.env ?? defaultEnv;
  // Mod-1 … Mod-9 only without Shift or Alt: Mod-Shift-8 is the bullet list, not a tag.
  const mac = typeof navigator !== 'undefined' && /Mac|iP(hone|[oa]d)/.test(navigator.platform);
  const tagKeys = new Plugin({
    props: {
      handleKeyDown(view, e) {
        const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
        const digit = /^Digit[1-9]$/.test(e.code) ? Number(e.code.slice(5)) : /^[1-9]$/.test(e.key) ? Number(e.key) : 0;
        if (!mod || e.shiftKey || e.altKey || !digit) return false;
        const t = BUILTIN_TAGS.find((x) => x.shortcut === digit);
        if (!t) return false;
        const def = env.tag(t.id);
        toggleTag({ state: view.state, view }, t.id, def ? isToDoKind(def.kind) : t.id === 'todo');
        return true;
      },
    },
  });
  const withView = (f: (view: EditorView) => void): Command => (_s, dispatch, view) => {
    if (dispatch && view) f(view);
    return true;
  };
  const pageLinkRule = new InputRule(/\[\[$/, (state, _match, start, end) => {
    setTimeout(() => o.onPageLinkPicker?.(), 0);
    return state.tr.delete(start, end);
  });
  return [
    inputRules({ rules: [pageLinkRule] }),
    tagKeys,
    keymap({
      'Mod-Space': withView((view) => clearFormatting({ state: view.state, view })),
      'Mod-Alt-h': toggleHighlight,
      'Alt-Shift-d': withView((view) => insertDateTime({ state: view.state, view }, 'date', new Date(), o.locale)),
      'Alt-Shift-t': withView((view) => insertDateTime({ state: view.state, view }, 'time', new Date(), o.locale)),
      'Alt-Shift-f': withView((view) => insertDateTime({ state: view.state, view }, 'both', new Date(), o.locale)),
      'Mod-k': withView(() => o.onLink?.()),
      'Mod-f': withView(() => o.onFind?.()),
    }),
    dragHandle(o.dragLabel ?? env.t('notes.dragBlock')),
  ];
}

/** A handle left of the block under the pointer that drags the whole block. */
export function dragHandle(label: string): Plugin {
  return new Plugin({
    view(view) {
      const doc = view.dom.ownerDocument;
      const handle = doc.createElement('div');
      handle.className = 'notes-drag-handle';
      handle.textContent = '⋮⋮';
      handle.draggable = true;
      handle.title = label;
      handle.setAttribute('aria-hidden', 'true');
      handle.dataset.testid = 'drag-handle';
      handle.contentEditable = 'false';
      handle.hidden = true;
      const parent = view.dom.parentElement;
      parent?.appendChild(handle);
      let blockPos: number | null = null;
      let blockEl: HTMLElement | null = null;

      const onMove = (e: MouseEvent) => {
        if (!view.editable || !parent) return;
        for (const child of Array.from(view.dom.children) as HTMLElement[]) {
          const r = child.getBoundingClientRect();
          if (e.clientY < r.top || e.clientY > r.bottom) continue;
          let pos: number;
          try { pos = view.posAtDOM(child, 0); } catch { return; }
          const $pos = view.state.doc.resolve(Math.min(pos, view.state.doc.content.size));
          blockPos = $pos.depth ? $pos.before(1) : pos;
          blockEl = child;
          const pr = parent.getBoundingClientRect();
          handle.style.top = `${r.top - pr.top + parent.scrollTop}px`;
          handle.style.left = `${r.left - pr.left + parent.scrollLeft - 22}px`;
          handle.hidden = false;
          return;
        }
      };
      const onLeave = (e: MouseEvent) => {
        if (e.relatedTarget !== handle) handle.hidden = true;
      };
      const onDragStart = (e: DragEvent) => {
        if (blockPos === null || !e.dataTransfer) return;
        const node = view.state.doc.nodeAt(blockPos);
        if (!node) return;
        const sel = NodeSelection.create(view.state.doc, blockPos);
        view.dispatch(view.state.tr.setSelection(sel));
        view.dragging = { slice: sel.content(), move: true };
        e.dataTransfer.setData('text/plain', node.textContent);
        if (blockEl) e.dataTransfer.setDragImage(blockEl, 0, 0);
        e.dataTransfer.effectAllowed = 'move';
      };
      const onDragEnd = () => { handle.hidden = true; };
      view.dom.addEventListener('mousemove', onMove);
      view.dom.addEventListener('mouseleave', onLeave);
      handle.addEventListener('dragstart', onDragStart);
      handle.addEventListener('dragend', onDragEnd);
      return {
        destroy() {
          view.dom.removeEventListener('mousemove', onMove);
          view.dom.removeEventListener('mouseleave', onLeave);
          handle.remove();
        },
      };
    },
  });
}

