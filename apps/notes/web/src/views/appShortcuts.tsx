import { useMemo, useState } from 'react';
import { ShortcutHelp, openBackstage, useShortcuts, type ShortcutHelpEntry, type ShortcutTable } from '../kit';
import { translate, useLocale } from '../i18n';
import { BUILTIN_TAGS } from '../editor';
import type { NotesController } from '../controller';

/** Focus in the page editor, a text field, a select or a dialog: the tree's undo keys stay out of it. */
function inEditing(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("input, textarea, select, [contenteditable=true], [contenteditable=''], [role=dialog]") !== null;
}

function inPageEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-testid=page-editor]') !== null;
}

/** The window's own keys; each also fires while a text field has focus. */
export function appShortcutTable(ctl: NotesController, openHelp: () => void, t: (key: string) => string = translate): ShortcutTable {
  const pages = t('notes.pages');
  const file = t('sc.file');
  const edit = t('sc.edit');
  const page = () => ctl.getState().page;
  const undoable = (e: KeyboardEvent) => !inEditing(e.target);
  const undo = { label: t('notes.sc.undoStructure'), group: edit, inField: true, when: undoable, run: () => void ctl.undoStructure() };
  const redo = { label: t('notes.sc.redoStructure'), group: edit, inField: true, when: undoable, run: () => void ctl.redoStructure() };
  return {
    'Mod+N': {
      label: t('notes.page.new'), group: pages, inField: true,
      run: () => {
        if (!ctl.getState().notebook) return false;
        void ctl.createPage();
      },
    },
    'Mod+Alt+Shift+N': {
      label: t('notes.page.newSub'), group: pages, inField: true,
      run: () => {
        if (!page()) return false;
        void ctl.createPage({ sub: true });
      },
    },
    'Mod+Alt+]': {
      label: t('notes.page.indent'), group: pages, inField: true,
      run: () => {
        const p = page();
        if (!p) return false;
        void ctl.indentPage(p);
      },
    },
    'Mod+Alt+[': {
      label: t('notes.page.outdent'), group: pages, inField: true,
      run: () => {
        const p = page();
        if (!p) return false;
        void ctl.indentPage(p, true);
      },
    },
    'Mod+O': { label: t('notes.backstage.openNotebook'), group: file, inField: true, run: () => void openBackstage('home') },
    'Mod+S': { label: t('notes.sc.saved'), group: file, inField: true, run: () => void ctl.idle().catch(() => {}) },
    'Mod+Z': undo,
    'Mod+Y': redo,
    'Mod+Shift+Z': { ...redo, label: undefined },
    'Mod+E': {
      label: t('notes.search.label'), group: edit, inField: true,
      run: () => {
        const field = document.querySelector<HTMLInputElement>('[data-testid=search-input]');
        if (!field) return false;
        field.focus();
        field.select();
      },
    },
    'Mod+F': {
      label: t('notes.find.label'), group: edit, inField: true,
      when: (e) => !inPageEditor(e.target),
      run: () => {
        if (!ctl.getState().opened) return false;
        ctl.requestFind();
      },
    },
    'Mod+/': { label: t('shortcuts.title'), inField: true, run: openHelp },
  };
}

/** The editor's own keys, listed in the help for information. */
export function editorShortcutHelp(t: (key: string) => string = translate): ShortcutHelpEntry[] {
  const rows = (group: string, entries: [string, string][]) => entries.map(([keys, label]) => ({ keys, label: t(label), group: t(group) }));
  return [
    ...rows('sc.edit', [['Mod+Z', 'cmd.undo'], ['Mod+Y', 'cmd.redo']]),
    ...rows('sc.format', [
      ['Mod+B', 'fmt.bold'], ['Mod+I', 'fmt.italic'], ['Mod+U', 'fmt.underline'], ['Mod+Alt+H', 'notes.highlight'], ['Mod+Space', 'notes.clearFormatting'],
      ['Mod+Alt+1', 'notes.style.h1'], ['Mod+Alt+2', 'notes.style.h2'], ['Mod+Alt+3', 'notes.style.h3'], ['Mod+Alt+0', 'notes.style.normal'],
      ['Mod+Shift+8', 'list.bullet'], ['Mod+Shift+7', 'list.numbered'], ['Mod+Shift+9', 'notes.checklist'], ['Tab', 'list.indent'], ['Shift+Tab', 'list.outdent'],
    ]),
    ...rows('notes.tags', BUILTIN_TAGS.filter((tag) => tag.shortcut !== null).map((tag) => [`Mod+${tag.shortcut}`, `notes.tag.${tag.id}`] as [string, string])),
    ...rows('tab.insert', [
      ['Mod+K', 'notes.link'], ['[[', 'notes.pageLink'], ['Alt+Shift+D', 'notes.date'], ['Alt+Shift+T', 'notes.time'], ['Alt+Shift+F', 'notes.dateTime'], ['Shift+Enter', 'notes.sc.lineBreak'],
    ]),
    ...rows('notes.pages', [['Tab', 'notes.sc.pageIndent'], ['Shift+Tab', 'notes.sc.pageOutdent'], ['F2', 'notes.rename'], ['Delete', 'notes.delete']]),
  ];
}

/** Registers the window's keys and shows their help on Mod+/. */
export function AppShortcuts({ ctl }: { ctl: NotesController }) {
  const [help, setHelp] = useState(false);
  const locale = useLocale();
  // The labels follow the interface language.
  const table = useMemo(() => appShortcutTable(ctl, () => setHelp(true)), [ctl, locale]);
  const extra = useMemo(() => editorShortcutHelp(), [locale]);
  useShortcuts(table);
  return <ShortcutHelp open={help} table={table} extra={extra} onClose={() => setHelp(false)} />;
}
