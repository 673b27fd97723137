import { useEffect, useState } from 'react';
import { NodeSelection, TextSelection } from 'prosemirror-state';
import { CellSelection } from 'prosemirror-tables';
import { ContextMenu, type MenuItem } from '../kit';
import { useDialog } from '../notes';
import { translate } from '../i18n';
import { attachmentAction, selectedImage, tableAction, updateImage, type PageEditor, type TableAction } from '../editor';
import type { NotesController } from '../controller';
import { filesController } from './PageView';

const TABLE_GROUPS: TableAction[][] = [['rowBefore', 'rowAfter', 'colBefore', 'colAfter'], ['deleteRow', 'deleteCol', 'deleteTable'], ['merge', 'split', 'headerRow', 'headerCol']];
const TABLE_KEY: Record<TableAction, string> = {
  rowBefore: 'notes.table.rowBefore', rowAfter: 'notes.table.rowAfter', colBefore: 'notes.table.colBefore', colAfter: 'notes.table.colAfter',
  deleteRow: 'notes.table.deleteRow', deleteCol: 'notes.table.deleteCol', deleteTable: 'notes.table.deleteTable',
  merge: 'notes.table.merge', split: 'notes.table.split', headerRow: 'notes.table.headerRow', headerCol: 'notes.table.headerCol',
};

/** The position of the picture or file block drawn by `el`. */
function atomPos(view: PageEditor['view'], el: Element): number | null {
  let found: number | null = null;
  view.state.doc.descendants((node, pos) => {
    if (found !== null) return false;
    if ((node.type.name === 'image' || node.type.name === 'attachment') && view.nodeDOM(pos) === el) found = pos;
    return true;
  });
  return found;
}

/** The right-click menu of pictures, files and table cells; elsewhere the browser's own. */
export function EditorMenu({ ctl, editor }: { ctl: NotesController; editor: PageEditor }) {
  const open = useDialog();
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);

  useEffect(() => {
    const dom = editor.view.dom;
    const onMenu = (e: MouseEvent) => {
      const items = menuAt(e);
      if (!items) return;
      e.preventDefault();
      setMenu({ x: e.clientX, y: e.clientY, items });
    };
    const removeSelected = () => editor.view.dispatch(editor.state.tr.deleteSelection());
    const menuAt = (e: MouseEvent): MenuItem[] | null => {
      const view = editor.view;
      const target = e.target as HTMLElement;
      const imageEl = target.closest('figure');
      const fileEl = target.closest('[data-attachment]');
      const atomEl = imageEl ?? fileEl;
      if (atomEl && dom.contains(atomEl)) {
        const pos = atomPos(view, atomEl);
        const node = pos === null ? null : view.state.doc.nodeAt(pos);
        if (pos === null || !node) return null;
        view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)));
        if (node.type.name === 'image') {
          return [
            {
              id: 'alt', label: translate('notes.image.altDots'), onSelect: () =>
                open({ kind: 'prompt', title: translate('notes.image.altTitle'), label: translate('notes.image.altLabel'), initial: String(node.attrs.alt ?? ''), confirm: translate('notes.ok'), onSubmit: (alt) => updateImage(editor, { alt: alt || null }) }),
            },
            { id: 'left', label: translate('notes.image.alignLeft'), onSelect: () => updateImage(editor, { align: null }) },
            { id: 'center', label: translate('notes.image.alignCenter'), onSelect: () => updateImage(editor, { align: 'center' }) },
            {
              id: 'reset', label: translate('notes.image.resetSize'), onSelect: () => {
                const img = imageEl instanceof HTMLImageElement ? imageEl : imageEl?.querySelector('img');
                const loaded = img && img.complete && img.naturalWidth > 0;
                if (selectedImage(editor)) updateImage(editor, loaded ? { width: img.naturalWidth, height: img.naturalHeight } : { width: null, height: null });
              },
            },
            { separator: true },
            { id: 'delete', label: translate('notes.delete'), onSelect: removeSelected },
          ];
        }
        const file = { blob: (node.attrs.blob as string | null) ?? null, name: String(node.attrs.name ?? ''), size: node.attrs.size };
        const files = filesController(ctl);
        return [
          { id: 'open', label: translate('notes.attachment.open'), onSelect: () => void attachmentAction(files, 'open', file) },
          { id: 'download', label: translate('notes.attachment.download'), onSelect: () => void attachmentAction(files, 'download', file) },
          { separator: true },
          { id: 'delete', label: translate('notes.delete'), onSelect: removeSelected },
        ];
      }
      const cell = target.closest('td, th');
      if (!cell) return null;
      if (!(view.state.selection instanceof CellSelection)) {
        const box = cell.getBoundingClientRect();
        const inside = view.posAtCoords({ left: box.left + 2, top: box.top + 2 });
        if (inside) view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(inside.pos))));
      }
      const items: MenuItem[] = [];
      TABLE_GROUPS.forEach((group, i) => {
        if (i) items.push({ separator: true });
        for (const action of group) items.push({ id: action, label: translate(TABLE_KEY[action]), disabled: !tableAction(editor, action, true), onSelect: () => tableAction(editor, action) });
      });
      return items;
    };
    dom.addEventListener('contextmenu', onMenu);
    return () => dom.removeEventListener('contextmenu', onMenu);
  }, [ctl, editor, open]);

  if (!menu) return null;
  return <ContextMenu x={menu.x} y={menu.y} label={translate('notes.menu.editor')} items={menu.items} onClose={() => setMenu(null)} />;
}
