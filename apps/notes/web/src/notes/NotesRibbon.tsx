import './ribbon.css';
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import {
  ColourButton, DropdownButton, ParagraphStyleSelect, Ribbon, RibbonButton, RibbonColumn, RibbonRow, SplitButton, TableSizePicker, resolveColour,
  type MenuItem, type RibbonGroup, type RibbonTab,
} from '../kit';
import { Backstage, type BackstageSettings } from '../kit/backstage';
import { translate, useT } from '../i18n';
import {
  BUILTIN_TAGS, blockStyleOf, clearFormatting, clearTags, editorTick, inTable, insertDateTime, insertFiles, insertTableWithHeader,
  pickFiles, selectedImage, selectionTags, setBlockStyle, setHighlight, setTextColor, tableAction, tagIconSvg, tagLabel, tagStyle, toggleTag, unsetHighlight,
  updateImage, applyLink, insertPageLink, type BlockStyle, type FilesController, type PageEditor, type TableAction, type TagDef,
} from '../editor';
import type { NotesController } from '../controller';
import { useDialog } from './DialogHost';
import { NotesIcon } from './NotesIcon';
import {
  ACCENT, BLOCK_STYLES, HIGHLIGHTS, PICTURE_COLOUR, TABLE_COLOUR, documentTitle, indent, insertRule, insertText, linkAt, listAt, markActive, textColourAt,
  toggleList, toggleMarkOn, zoomLabel, zoomStep, type ListKind,
} from './ribbonLogic';

export interface NotesRibbonProps {
  ctl: NotesController;
  /** The open page's editor, or none. */
  editor: PageEditor | null;
  /** Controls at the ribbon's right end. */
  rightSlot?: ReactNode;
  /** The File view's settings. */
  backstage: BackstageSettings;
  /** The files helpers for pictures and attachments. */
  files: FilesController;
  /** Whether sharing exists in this build. */
  sharing?: boolean;
  /** The Draw tab of the page's canvas and ink, between Insert and View. */
  drawTab?: RibbonTab;
  /** The assistant's group at the end of Home; absent where there is no assistant. */
  assistantGroup?: RibbonGroup;
}

const icon = (name: string) => <NotesIcon name={name} />;
const glyph = (text: string, style: React.CSSProperties) => (
  <span className="notes-rb-glyph" style={style} aria-hidden="true">
    {text}
  </span>
);

/** A tag's own icon in a menu entry. */
function TagGlyph({ def }: { def: TagDef | null | undefined }) {
  const host = useRef<HTMLSpanElement>(null);
  const { icon: name, color } = tagStyle(def);
  useEffect(() => {
    host.current?.replaceChildren(tagIconSvg(name, color));
  }, [name, color]);
  return <span ref={host} className="notes-rb-tag-icon" aria-hidden="true" />;
}

function Swatch({ color }: { color: string }) {
  return <span className="notes-rb-swatch" style={{ background: color }} aria-hidden="true" />;
}

/** Re-renders at most every 80 ms after the editor's transactions. */
function useEditorState(editor: PageEditor | null): PageEditor | null {
  const [, setTick] = useState(0);
  useEffect(() => (editor ? editorTick(editor, setTick) : undefined), [editor]);
  return editor && !editor.isDestroyed ? editor : null;
}

/** The notes application's ribbon: Home, Insert, Draw, View and Share, and the table and picture tools while they apply. */
export function NotesRibbon({ ctl, editor, rightSlot, backstage, files, sharing = false, drawTab, assistantGroup }: NotesRibbonProps) {
  const t = useT();
  const s = useSyncExternalStore(ctl.subscribe, ctl.getState);
  const open = useDialog();
  const ed = useEditorState(editor);
  const [tab, setTab] = useState('home');
  // A read-only page takes no edits from the ribbon either.
  const none = !ed || !ed.isEditable;
  const st = ed?.state;

  const mark = (name: string) => !!st && markActive(st, st.schema.marks[name]);
  const list = st ? listAt(st)?.type.name : undefined;
  const tags = ed ? selectionTags(ed) : [];
  const defs = ctl.tagDefs().map((d) => ({ ...d, icon: d.icon ?? '', color: d.color ?? null })) as TagDef[];
  const style = ed ? blockStyleOf(ed) : 'normal';
  const picture = ed ? selectedImage(ed) : null;
  const inTableNow = inTable(ed);
  const page = !!s.opened;
  const selectedShare = s.notebook ? s.shares[s.notebook] : undefined;
  const colour = st ? textColourAt(st) : null;

  const b = (key: string, props: Omit<React.ComponentProps<typeof RibbonButton>, 'label'> & { label?: string }) => (
    <RibbonButton key={key} label={props.label ?? t(key)} testId={`ribbon-${key}`} {...props} />
  );
  const ifEd = (fn: (e: PageEditor) => unknown) => () => void (ed && !none && fn(ed));

  const paste = async (e: PageEditor) => {
    let text = '';
    try {
      text = (await navigator.clipboard?.readText?.()) ?? '';
    } catch {
      text = '';
    }
    if (!e.isDestroyed) insertText(e, text);
  };
  const clip = (e: PageEditor, cmd: 'cut' | 'copy') => {
    e.focus();
    document.execCommand(cmd);
  };

  const highlightMenu: MenuItem[] = [
    ...HIGHLIGHTS.map((h) => ({ id: h.color, label: t(h.key), icon: <Swatch color={h.color} />, onSelect: ifEd((e) => setHighlight(e, h.color)) })),
    { separator: true as const },
    { id: 'none', label: t('notes.highlight.none'), onSelect: ifEd(unsetHighlight) },
  ];

  const tagEntry = (id: string, def: TagDef | undefined, checkbox: boolean, shortcut?: string): MenuItem => ({
    id: `tag-${id}`,
    label: tagLabel(def, id, (k) => translate(k)),
    icon: <TagGlyph def={def ?? { id, kind: BUILTIN_TAGS.find((x) => x.id === id)?.kind ?? 'custom', label: '', icon: '', color: null }} />,
    shortcut,
    checked: tags.includes(id),
    onSelect: ifEd((e) => toggleTag(e, id, checkbox)),
  });
  const custom = defs.filter((d) => d.kind === 'custom' || d.kind === 'customToDo');
  const tagMenu: MenuItem[] = [
    ...BUILTIN_TAGS.map((x) => tagEntry(x.id, defs.find((d) => d.id === x.id), x.id === 'todo', x.shortcut ? `Mod+${x.shortcut}` : undefined)),
    ...(custom.length ? [{ separator: true as const }, ...custom.map((d) => tagEntry(d.id, d, d.kind === 'customToDo'))] : []),
    { separator: true as const },
    { id: 'customize', label: t('notes.tags.customizeDots'), onSelect: () => open({ kind: 'customizeTags' }) },
    { id: 'remove', label: t('notes.tag.remove'), disabled: none, onSelect: ifEd(clearTags) },
  ];

  const listButton = (key: string, kind: ListKind, name: string, shortcut: string) =>
    b(key, { icon: icon(name), shortcut, disabled: none, pressed: list === kind, onClick: ifEd((e) => toggleList(e, kind)) });

  const home: RibbonTab = {
    id: 'home',
    label: t('tab.home'),
    groups: [
      {
        label: t('group.undo'),
        items: [
          b('cmd.undo', { icon: 'undo', shortcut: 'Mod+Z', disabled: !s.canUndo, onClick: () => void ctl.undo() }),
          b('cmd.redo', { icon: 'redo', shortcut: 'Mod+Y', disabled: !s.canRedo, onClick: () => void ctl.redo() }),
        ],
      },
      {
        label: t('group.clipboard'),
        collapsePriority: 2,
        items: [
          b('cmd.paste', { icon: 'paste', size: 'large', shortcut: 'Mod+V', disabled: none, onClick: ifEd(paste) }),
          <RibbonColumn key="cutcopy">
            {b('cmd.cut', { icon: 'cut', shortcut: 'Mod+X', disabled: none, onClick: ifEd((e) => clip(e, 'cut')) })}
            {b('cmd.copy', { icon: 'copy', shortcut: 'Mod+C', disabled: none, onClick: ifEd((e) => clip(e, 'copy')) })}
          </RibbonColumn>,
        ],
      },
      {
        label: t('group.font'),
        items: [
          <RibbonRow key="marks">
            {b('fmt.bold', { icon: glyph('B', { fontWeight: 700 }), shortcut: 'Mod+B', disabled: none, pressed: mark('bold'), onClick: ifEd((e) => toggleMarkOn(e, 'bold')) })}
            {b('fmt.italic', { icon: glyph('I', { fontStyle: 'italic', fontFamily: 'serif' }), shortcut: 'Mod+I', disabled: none, pressed: mark('italic'), onClick: ifEd((e) => toggleMarkOn(e, 'italic')) })}
            {b('fmt.underline', { icon: glyph('U', { textDecoration: 'underline' }), shortcut: 'Mod+U', disabled: none, pressed: mark('underline'), onClick: ifEd((e) => toggleMarkOn(e, 'underline')) })}
            {b('fmt.strike', { icon: glyph('S', { textDecoration: 'line-through' }), disabled: none, pressed: mark('strike'), onClick: ifEd((e) => toggleMarkOn(e, 'strike')) })}
          </RibbonRow>,
          <RibbonRow key="colours">
            <SplitButton
              label={t('notes.highlight')}
              icon={icon('highlight')}
              shortcut="Mod+Alt+H"
              disabled={none}
              pressed={mark('highlight')}
              testId="ribbon-notes.highlight"
              onClick={ifEd((e) => (mark('highlight') ? unsetHighlight(e) : setHighlight(e, null)))}
              menu={highlightMenu}
            />
            <ColourButton
              label={t('fmt.textColor')}
              kind="text"
              value={colour ? { kind: 'rgb', value: colour.slice(1) } : { kind: 'auto' }}
              disabled={none}
              testId="ribbon-fmt.textColor"
              onSelect={(v) => ed && setTextColor(ed, v ? resolveColour(v) : null)}
            />
            {b('notes.clearFormatting', { icon: icon('clearFormat'), shortcut: 'Mod+Space', disabled: none, onClick: ifEd(clearFormatting) })}
          </RibbonRow>,
        ],
      },
      {
        label: t('group.paragraph'),
        items: [
          <RibbonRow key="lists">
            {listButton('list.bullet', 'bulletList', 'bullets', 'Mod+Shift+8')}
            {listButton('list.numbered', 'orderedList', 'numbers', 'Mod+Shift+7')}
            {listButton('notes.checklist', 'taskList', 'checklist', 'Mod+Shift+9')}
          </RibbonRow>,
          <RibbonRow key="indent">
            {b('list.outdent', { icon: icon('outdent'), shortcut: 'Shift+Tab', disabled: none, onClick: ifEd((e) => indent(e, true)) })}
            {b('list.indent', { icon: icon('indent'), shortcut: 'Tab', disabled: none, onClick: ifEd((e) => indent(e, false)) })}
          </RibbonRow>,
        ],
      },
      {
        label: t('notes.styles'),
        items: [
          <ParagraphStyleSelect
            key="style"
            value={style}
            disabled={none}
            styles={BLOCK_STYLES.map((x) => ({ id: x.id, label: t(x.key) }))}
            onChange={(id) => ed && setBlockStyle(ed, id as BlockStyle)}
          />,
        ],
      },
      {
        label: t('notes.tags'),
        items: [
          b('notes.tag.todo', { icon: icon('checklist'), size: 'large', shortcut: 'Mod+1', disabled: none, pressed: tags.includes('todo'), onClick: ifEd((e) => toggleTag(e, 'todo', true)) }),
          <DropdownButton key="tags" label={t('notes.tags')} icon={icon('tag')} size="large" disabled={none} menu={tagMenu} testId="ribbon-notes.tags" />,
        ],
      },
      ...(assistantGroup ? [assistantGroup] : []),
    ],
  };

  const pick = (accept: string, asFile: boolean) =>
    ifEd(async (e) => {
      const chosen = await pickFiles(accept);
      if (chosen.length && !e.isDestroyed) await insertFiles(files, e, chosen, { asFile });
    });

  const insert: RibbonTab = {
    id: 'insert',
    label: t('tab.insert'),
    groups: [
      {
        label: t('notes.tables'),
        items: [
          <DropdownButton
            key="table"
            label={t('notes.table')}
            icon="table"
            size="large"
            disabled={none}
            testId="ribbon-notes.table"
            menu={(close) => (
              <TableSizePicker
                onPick={(rows, cols) => {
                  close();
                  if (ed) insertTableWithHeader(ed, rows, cols);
                }}
              />
            )}
          />,
        ],
      },
      {
        label: t('notes.media'),
        items: [
          b('notes.picture', { icon: 'image', size: 'large', tooltip: t('notes.picture.tip'), disabled: none, onClick: pick('image/*', false) }),
          b('notes.fileAttachment', { icon: 'file', size: 'large', tooltip: t('notes.fileAttachment.tip'), disabled: none, onClick: pick('', true) }),
        ],
      },
      {
        label: t('notes.links'),
        items: [
          b('notes.link', {
            icon: icon('link'),
            size: 'large',
            shortcut: 'Mod+K',
            disabled: none,
            onClick: ifEd((e) => open({ kind: 'link', initial: linkAt(e.state), onSubmit: (h, text) => !e.isDestroyed && applyLink(e, h, text) })),
          }),
          b('notes.pageLink', {
            icon: icon('pageLink'),
            size: 'large',
            tooltip: t('notes.pageLink.tip'),
            disabled: none,
            onClick: ifEd((e) => open({ kind: 'pagePicker', onPick: (p) => !e.isDestroyed && insertPageLink(e, { pageId: p.doc, title: p.title }) })),
          }),
        ],
      },
      {
        label: t('notes.blocks'),
        items: [
          b('notes.divider', { icon: icon('divider'), size: 'large', disabled: none, onClick: ifEd(insertRule) }),
          b('notes.codeBlock', { icon: icon('code'), size: 'large', disabled: none, pressed: style === 'code', onClick: ifEd((e) => setBlockStyle(e, style === 'code' ? 'normal' : 'code')) }),
        ],
      },
      {
        label: t('notes.timeStamp'),
        items: [
          b('notes.dateTime', { icon: icon('date'), size: 'large', shortcut: 'Alt+Shift+F', disabled: none, onClick: ifEd((e) => insertDateTime(e, 'both')) }),
          <RibbonColumn key="dt">
            {b('notes.date', { icon: icon('date'), showLabel: true, shortcut: 'Alt+Shift+D', disabled: none, onClick: ifEd((e) => insertDateTime(e, 'date')) })}
            {b('notes.time', { icon: icon('time'), showLabel: true, shortcut: 'Alt+Shift+T', disabled: none, onClick: ifEd((e) => insertDateTime(e, 'time')) })}
          </RibbonColumn>,
        ],
      },
    ],
  };

  const set = ctl.updateSettings.bind(ctl);
  const zoom = s.settings.zoom;
  const zoomOut = zoomStep(zoom, -1);
  const zoomIn = zoomStep(zoom, 1);
  const historyButton = b('notes.history.title', { icon: icon('history'), size: 'large', disabled: !page, pressed: s.panel === 'history', onClick: () => ctl.showPanel('history') });

  const view: RibbonTab = {
    id: 'view',
    label: t('tab.view'),
    groups: [
      {
        label: t('group.show'),
        items: [
          b('notes.view.nav', { icon: icon('nav'), size: 'large', pressed: s.settings.navOpen, onClick: () => void set({ navOpen: !s.settings.navOpen }) }),
          b('notes.tasks.title', { icon: icon('checklist'), size: 'large', disabled: !s.notebook, pressed: s.view === 'tasks', onClick: () => void ctl.showTasks(s.view !== 'tasks') }),
        ],
      },
      {
        label: t('notes.page'),
        items: [historyButton, b('notes.find.label', { icon: 'find', size: 'large', shortcut: 'Mod+F', disabled: !page, onClick: () => ctl.requestFind() })],
      },
      {
        label: t('notes.view.pageWidth'),
        items: [
          <RibbonColumn key="width">
            {b('notes.view.width.normal', { icon: icon('width'), showLabel: true, pressed: s.settings.pageWidth !== 'wide', onClick: () => void set({ pageWidth: 'normal' }) })}
            {b('notes.view.width.wide', { icon: icon('width'), showLabel: true, pressed: s.settings.pageWidth === 'wide', onClick: () => void set({ pageWidth: 'wide' }) })}
          </RibbonColumn>,
        ],
      },
      {
        label: t('group.zoom'),
        items: [
          <RibbonRow key="zoom">
            {b('notes.zoomOut', { icon: icon('zoomOut'), disabled: zoomOut === null, onClick: () => zoomOut !== null && void set({ zoom: zoomOut }) })}
            <span className="notes-rb-zoom" data-testid="ribbon-zoom-level">
              {zoomLabel(zoom)}
            </span>
            {b('notes.zoomIn', { icon: icon('zoomIn'), disabled: zoomIn === null, onClick: () => zoomIn !== null && void set({ zoom: zoomIn }) })}
          </RibbonRow>,
          b('cmd.zoomTo100', { showLabel: true, onClick: () => void set({ zoom: 1 }) }),
        ],
      },
      {
        label: t('notes.view.theme'),
        items: [
          <DropdownButton
            key="theme"
            label={t('notes.view.darkMode')}
            icon={icon('moon')}
            size="large"
            testId="ribbon-notes.view.darkMode"
            menu={(['system', 'light', 'dark'] as const).map((v) => ({
              id: v,
              label: t(`notes.view.theme.${v}`),
              checked: s.settings.theme === v,
              onSelect: () => void set({ theme: v }),
            }))}
          />,
        ],
      },
    ],
  };

  const share: RibbonTab = {
    id: 'share',
    label: t('notes.share.tab'),
    groups: [
      {
        label: t('notes.share.group'),
        items: [
          b('notes.share.notebook', { icon: icon('share'), size: 'large', disabled: !s.notebook || !sharing, onClick: () => open({ kind: 'share' }) }),
          b('notes.share.members', { icon: icon('people'), size: 'large', disabled: !selectedShare, onClick: () => open({ kind: 'share' }) }),
        ],
      },
      { label: t('notes.page'), items: [historyButton] },
    ],
  };

  const tableButton = (action: TableAction, iconName?: string) =>
    b(`notes.table.${action}`, {
      icon: iconName,
      showLabel: true,
      disabled: none || !tableAction(ed!, action, true),
      onClick: ifEd((e) => tableAction(e, action)),
    });
  const tableTab: RibbonTab = {
    id: 'table',
    label: t('notes.table.tab'),
    contextual: { group: t('notes.table.tools'), color: TABLE_COLOUR },
    groups: [
      {
        label: t('notes.table.rowsCols'),
        items: [
          <RibbonColumn key="rows">
            {tableButton('rowBefore', 'insertRows')}
            {tableButton('rowAfter')}
          </RibbonColumn>,
          <RibbonColumn key="cols">
            {tableButton('colBefore', 'insertCols')}
            {tableButton('colAfter')}
          </RibbonColumn>,
        ],
      },
      { label: t('notes.table.delete'), items: [tableButton('deleteRow', 'deleteRows'), tableButton('deleteCol', 'deleteCols'), tableButton('deleteTable', 'trash')] },
      { label: t('notes.table.merge'), items: [tableButton('merge'), tableButton('split')] },
      { label: t('notes.table.headers'), items: [tableButton('headerRow'), tableButton('headerCol')] },
    ],
  };

  const centred = picture?.attrs.align === 'center';
  const pictureTab: RibbonTab = {
    id: 'picture',
    label: t('notes.image.tab'),
    contextual: { group: t('notes.image.tools'), color: PICTURE_COLOUR },
    groups: [
      {
        label: t('notes.image.accessibility'),
        items: [
          b('notes.image.altDots', {
            icon: 'image',
            size: 'large',
            disabled: none,
            onClick: ifEd((e) =>
              open({
                kind: 'prompt',
                title: t('notes.image.altTitle'),
                label: t('notes.image.altLabel'),
                initial: String(selectedImage(e)?.attrs.alt ?? ''),
                confirm: t('notes.ok'),
                onSubmit: (alt) => !e.isDestroyed && updateImage(e, { alt: alt || null }),
              }),
            ),
          }),
        ],
      },
      {
        label: t('notes.image.arrange'),
        items: [
          <RibbonColumn key="align">
            {b('notes.image.alignLeft', { showLabel: true, disabled: none, pressed: !centred, onClick: ifEd((e) => updateImage(e, { align: null })) })}
            {b('notes.image.alignCenter', { showLabel: true, disabled: none, pressed: centred, onClick: ifEd((e) => updateImage(e, { align: 'center' })) })}
          </RibbonColumn>,
        ],
      },
      { label: t('notes.image.size'), items: [b('notes.image.resetSize', { icon: 'pageSize', size: 'large', disabled: none, onClick: ifEd((e) => updateImage(e, { width: null, height: null })) })] },
    ],
  };

  const tabs: RibbonTab[] = [home, insert, ...(drawTab ? [drawTab] : []), view, share, ...(inTableNow ? [tableTab] : []), ...(picture ? [pictureTab] : [])];
  const title = documentTitle(s);
  return (
    <Ribbon
      tabs={tabs}
      activeTab={tabs.some((x) => x.id === tab) ? tab : 'home'}
      onTabChange={setTab}
      appName="Notes"
      documentTitle={title}
      accent={ACCENT}
      rightSlot={rightSlot}
      globalKeys
      undo={{ canUndo: s.canUndo, canRedo: s.canRedo, onUndo: () => void ctl.undo(), onRedo: () => void ctl.redo() }}
      backstage={{
        render: (v) => <Backstage view={v} settings={backstage} />,
        onOptions: backstage.onOptions,
      }}
    />
  );
}
