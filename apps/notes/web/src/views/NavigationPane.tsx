import { useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent as ReactMouseEvent, type PointerEvent } from 'react';
import { ContextMenu, formatShortcut, type MenuItem } from '../kit';
import { useDialog } from '../notes';
import { SearchBox } from '../notes/SearchBox';
import { useT, translate } from '../i18n';
import { findNode, pageList, type NotesController, type OpenNotebook, type PageEntry, type TreeNode } from '../controller';
import {
  NAV_KEY_STEP, NAV_MAX_WIDTH, NAV_MIN_WIDTH, PAGE_INDENT, TREE_DRAG_TYPE, TREE_INDENT, TreeDrag, clampWidth, gapAt, importableFiles, levelAt,
  pageDropTarget, sectionMark, treeDropTarget, type DropMark, type TreeDragState,
} from './navLogic';
import { useController } from './useController';
import { PageDots } from '../presence';
import type { ShareView } from '../sync/manager';
import { newNotebookPrompt } from './prompts';
import { searchController } from './searchAdapter';

export interface NavigationPaneProps {
  ctl: NotesController;
  onNavigate?: () => void;
  width?: number;
  onResize?: (width: number) => void;
}

type Menu = { x: number; y: number; label: string; items: MenuItem[] };

const startDrag = (e: DragEvent, drag: TreeDragState) => {
  TreeDrag.current = drag;
  e.dataTransfer.setData(TREE_DRAG_TYPE, drag.id);
  e.dataTransfer.effectAllowed = 'move';
};
const endDrag = () => (TreeDrag.current = null);
const hasFiles = (e: DragEvent) => [...e.dataTransfer.types].includes('Files');

export function NavigationPane({ ctl, onNavigate, width, onResize }: NavigationPaneProps) {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const [menu, setMenu] = useState<Menu | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [searching, setSearching] = useState(false);
  const [fileOver, setFileOver] = useState(false);
  const search = useMemo(() => searchController(ctl), [ctl]);
  search.currentNotebook = s.notebook;
  const nb = s.notebooks.find((n) => n.summary.id === s.notebook) ?? null;
  const nav = () => onNavigate?.();

  const newNotebook = () =>
    open(newNotebookPrompt(ctl));

  const notebookMenu = (n: OpenNotebook, x: number, y: number) =>
    setMenu({
      x, y, label: t('notes.notebook.menu'),
      items: [
        { id: 'rename', label: t('notes.rename'), onSelect: () => open({ kind: 'prompt', title: t('notes.notebook.rename'), label: t('notes.notebook.name'), initial: n.summary.info.name, confirm: t('notes.rename'), onSubmit: (name) => void ctl.renameNotebook(n.summary.id, name) }) },
        { id: 'color', label: t('notes.colorDots'), onSelect: () => open({ kind: 'color', title: t('notes.notebook.color'), value: n.summary.info.color, onPick: (c) => void ctl.setNotebookColor(n.summary.id, c) }) },
        { id: 'backup', label: t('notes.backup.download'), onSelect: () => void ctl.downloadBackup(n.summary.id) },
        { separator: true },
        { id: 'close', label: t('notes.notebook.close'), onSelect: () => void ctl.closeNotebook(n.summary.id) },
      ],
    });

  const onDrop = async (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    setFileOver(false);
    const { accepted, skipped } = importableFiles([...e.dataTransfer.files]);
    if (skipped) ctl.notify(translate('notes.import.unsupportedDropped', { count: skipped }));
    if (!accepted.length) return;
    const files = await Promise.all(accepted.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    void ctl.importFiles(files);
  };

  return (
    <nav
      className="notes-nav"
      aria-label={t('notes.nav.label')}
      data-testid="nav-pane"
      data-file-over={fileOver || undefined}
      style={width ? { width } : undefined}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        setFileOver(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFileOver(false);
      }}
      onDrop={(e) => void onDrop(e)}
    >
      <SearchBox controller={search} onActive={setSearching} onNavigate={onNavigate} />
      {searching ? (
        <div className="notes-nav-filler" />
      ) : (
        <>
          <div className="notes-switcher">
            <button
              type="button"
              className="notes-switcher-button"
              data-testid="notebook-switcher"
              aria-expanded={listOpen}
              onClick={() => setListOpen(!listOpen)}
              onContextMenu={(e) => {
                if (!nb) return;
                e.preventDefault();
                notebookMenu(nb, e.clientX, e.clientY);
              }}
            >
              <span className="notes-swatch" style={{ background: nb?.summary.info.color ?? 'var(--notes-accent)' }} />
              <span className="notes-switcher-name" data-testid="notebook-name">
                {nb ? nb.summary.info.name : t('notes.nav.noNotebook')}
              </span>
              <span aria-hidden="true">▾</span>
            </button>
            {listOpen && (
              <div className="notes-notebook-list" data-testid="notebook-list" role="listbox" aria-label={t('notes.notebook.list')}>
                {s.notebooks.map((n) => (
                  <div key={n.summary.id} className="notes-notebook-row">
                    <button
                      type="button"
                      role="option"
                      aria-selected={n.summary.id === s.notebook}
                      onClick={() => {
                        setListOpen(false);
                        void ctl.selectNotebook(n.summary.id);
                      }}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        notebookMenu(n, e.clientX, e.clientY);
                      }}
                    >
                      <span className="notes-swatch" style={{ background: n.summary.info.color ?? 'var(--notes-accent)' }} />
                      {n.summary.info.name}
                    </button>
                    <button
                      type="button"
                      className="notes-icon-button"
                      aria-label={t('notes.notebook.actions', { name: n.summary.info.name })}
                      onClick={(e) => {
                        const r = e.currentTarget.getBoundingClientRect();
                        notebookMenu(n, r.left, r.bottom);
                      }}
                    >
                      ⋯
                    </button>
                  </div>
                ))}
                <button
                  type="button"
                  className="notes-notebook-new"
                  onClick={() => {
                    setListOpen(false);
                    newNotebook();
                  }}
                >
                  {t('notes.notebook.new')}
                </button>
              </div>
            )}
          </div>
          {nb ? (
            <>
              <SectionTree ctl={ctl} nb={nb} section={s.section} setMenu={setMenu} onNavigate={nav} />
              <PageListView ctl={ctl} nb={nb} section={s.section} page={s.page} setMenu={setMenu} onNavigate={nav} />
            </>
          ) : (
            <p className="notes-nav-empty" data-testid="nav-empty">
              {t('notes.nav.noNotebook')}
            </p>
          )}
        </>
      )}
      {nb && (
        <div className="notes-nav-views">
          <button type="button" data-testid="tasks-button" aria-pressed={s.view === 'tasks'} onClick={() => { void ctl.showTasks(s.view !== 'tasks'); nav(); }}>
            {t('notes.tasks.title')}
          </button>
          <button type="button" data-testid="recycle-bin-button" aria-pressed={s.view === 'recycleBin'} onClick={() => { void ctl.showRecycleBin(s.view !== 'recycleBin'); nav(); }}>
            {t('notes.recycleBin')}
          </button>
        </div>
      )}
      {width !== undefined && onResize && <ResizeHandle width={width} onResize={onResize} />}
      {menu && <ContextMenu x={menu.x} y={menu.y} label={menu.label} items={menu.items} onClose={() => setMenu(null)} />}
    </nav>
  );
}

function ResizeHandle({ width, onResize }: { width: number; onResize: (w: number) => void }) {
  const t = useT();
  const start = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      className="notes-nav-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={t('notes.nav.resize')}
      aria-valuenow={width}
      aria-valuemin={NAV_MIN_WIDTH}
      aria-valuemax={NAV_MAX_WIDTH}
      tabIndex={0}
      data-testid="nav-resize"
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        start.current = { x: e.clientX, width };
        e.currentTarget.setPointerCapture(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (start.current) onResize(clampWidth(start.current.width + e.clientX - start.current.x));
      }}
      onPointerUp={() => (start.current = null)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft') onResize(Math.max(NAV_MIN_WIDTH, width - NAV_KEY_STEP));
        else if (e.key === 'ArrowRight') onResize(Math.min(NAV_MAX_WIDTH, width + NAV_KEY_STEP));
        else return;
        e.preventDefault();
      }}
    />
  );
}

interface TreeRow {
  node: TreeNode;
  depth: number;
  parent: TreeNode | null;
}

function SectionTree({ ctl, nb, section, setMenu, onNavigate }: { ctl: NotesController; nb: OpenNotebook; section: string | null; setMenu: (m: Menu) => void; onNavigate: () => void }) {
  const t = useT();
  const open = useDialog();
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [mark, setMark] = useState<{ id: string; mark: DropMark } | null>(null);
  const notebook = nb.summary.id;

  const rows: TreeRow[] = [];
  const walk = (list: readonly TreeNode[], depth: number, parent: TreeNode | null) => {
    for (const n of list) {
      if (n.kind === 'page') continue;
      rows.push({ node: n, depth, parent });
      if (n.kind === 'group' && !folded.has(n.id)) walk(n.children, depth + 1, n);
    }
  };
  walk(nb.tree, 0, null);

  const newSection = (group?: string) =>
    open({ kind: 'prompt', title: t('notes.section.new'), label: t('notes.section.name'), initial: t('notes.newSection'), confirm: t('notes.create'), onSubmit: (name) => void ctl.createSection(name, group) });

  const rowMenu = (row: TreeRow, x: number, y: number) => {
    const n = row.node;
    const isSection = n.kind === 'section';
    const items: MenuItem[] = [
      { id: 'rename', label: t('notes.rename'), onSelect: () => open({ kind: 'prompt', title: t('notes.renameTitle'), label: t('notes.name'), initial: n.title, confirm: t('notes.rename'), onSubmit: (title) => void ctl.rename(n.id, title) }) },
    ];
    if (isSection) items.push({ id: 'color', label: t('notes.colorDots'), onSelect: () => open({ kind: 'color', title: t('notes.section.color'), value: n.color ?? null, onPick: (c) => void ctl.setColor(n.id, c) }) });
    else items.push({ id: 'newSection', label: t('notes.section.new'), onSelect: () => newSection(n.id) });
    items.push({ id: 'newPage', label: t('notes.page.new'), disabled: !isSection, onSelect: () => void ctl.createPage({ section: n.id }) });
    if (isSection) items.push({ id: 'export', label: t('notes.export.sectionDots'), onSelect: () => open({ kind: 'export', scope: 'section', node: n.id }) });
    items.push({ separator: true });
    items.push({
      id: 'delete', label: t('notes.delete'), onSelect: () =>
        open({ kind: 'confirm', title: t('notes.delete'), message: t('notes.deleteSection.confirm', { name: n.title }), confirm: t('notes.delete'), onConfirm: () => void ctl.deleteNode(n.id) }),
    });
    setMenu({ x, y, label: t(isSection ? 'notes.section.menu' : 'notes.group.menu'), items });
  };

  const markAt = (e: DragEvent<HTMLElement>, row: TreeRow): DropMark | null => {
    const drag = TreeDrag.current;
    if (!drag || drag.notebook !== notebook || row.node.kind === 'page') return null;
    const box = e.currentTarget.getBoundingClientRect();
    return sectionMark(drag, { kind: row.node.kind, id: row.node.id }, (e.clientY - box.top) / box.height);
  };

  const over = (e: DragEvent<HTMLElement>, row: TreeRow) => {
    const m = markAt(e, row);
    if (!m) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    if (mark?.id !== row.node.id || mark.mark !== m) setMark({ id: row.node.id, mark: m });
  };

  const drop = (e: DragEvent<HTMLElement>, row: TreeRow) => {
    const drag = TreeDrag.current;
    // From the event itself: the mark of the last hover may not be rendered yet.
    const m = markAt(e, row);
    setMark(null);
    TreeDrag.current = null;
    if (!drag || !m || drag.notebook !== notebook) return;
    e.preventDefault();
    e.stopPropagation();
    const siblings = row.parent ? row.parent.children : nb.tree;
    const target = treeDropTarget(m, drag, row.node, row.parent?.id ?? null, siblings);
    void ctl.move(drag.id, target.parent, target.index);
  };

  return (
    <section className="notes-sections" aria-label={t('notes.sections')}>
      <div className="notes-nav-heading">
        <span>{t('notes.sections')}</span>
        <button
          type="button"
          className="notes-icon-button"
          data-testid="new-group"
          aria-label={t('notes.group.new')}
          title={t('notes.group.new')}
          onClick={() => open({ kind: 'prompt', title: t('notes.group.new'), label: t('notes.name'), initial: t('notes.newGroup'), confirm: t('notes.create'), onSubmit: (name) => void ctl.createGroup(name) })}
        >
          ⊞
        </button>
        <button type="button" className="notes-icon-button" data-testid="new-section" aria-label={t('notes.section.new')} title={t('notes.section.new')} onClick={() => newSection()}>
          +
        </button>
      </div>
      <ul className="notes-section-list" data-testid="section-list">
        {rows.map((row) => {
          const n = row.node;
          const common = {
            draggable: true,
            'data-drop': mark?.id === n.id ? mark.mark : undefined,
            style: { paddingLeft: 8 + TREE_INDENT * row.depth },
            onDragStart: (e: DragEvent) => startDrag(e, { kind: n.kind, id: n.id, notebook }),
            onDragEnd: () => {
              endDrag();
              setMark(null);
            },
            onDragOver: (e: DragEvent<HTMLElement>) => over(e, row),
            onDragLeave: () => mark?.id === n.id && setMark(null),
            onDrop: (e: DragEvent<HTMLElement>) => drop(e, row),
            onContextMenu: (e: ReactMouseEvent) => {
              e.preventDefault();
              rowMenu(row, e.clientX, e.clientY);
            },
          };
          return (
            <li key={n.id}>
              {n.kind === 'group' ? (
                <button
                  type="button"
                  className="notes-group-row"
                  data-testid="group-item"
                  data-node={n.id}
                  aria-expanded={!folded.has(n.id)}
                  onClick={() => {
                    const next = new Set(folded);
                    if (!next.delete(n.id)) next.add(n.id);
                    setFolded(next);
                  }}
                  {...common}
                >
                  <span aria-hidden="true">{folded.has(n.id) ? '▸' : '▾'}</span> {n.title || t('notes.untitledGroup')}
                </button>
              ) : (
                <button
                  type="button"
                  className="notes-section-row"
                  data-testid="section-item"
                  data-node={n.id}
                  aria-current={n.id === section ? 'true' : undefined}
                  onClick={() => void ctl.selectSection(n.id)}
                  onDoubleClick={onNavigate}
                  {...common}
                >
                  <span className="notes-section-bar" style={{ background: n.color ?? 'var(--ui-border)' }} />
                  {n.title || t('notes.untitledSection')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function PageListView({ ctl, nb, section, page, setMenu, onNavigate }: { ctl: NotesController; nb: OpenNotebook; section: string | null; page: string | null; setMenu: (m: Menu) => void; onNavigate: () => void }) {
  const t = useT();
  const open = useDialog();
  const listRef = useRef<HTMLUListElement>(null);
  const [line, setLine] = useState<{ gap: number; level: number } | null>(null);
  const notebook = nb.summary.id;
  const share = useController(ctl).shares[notebook] as ShareView | undefined;
  const sectionNode = section ? findNode(nb.tree, section) : undefined;
  const list = useMemo(() => pageList(sectionNode), [sectionNode]);

  const pageMenu = (entry: PageEntry, x: number, y: number) => {
    const n = entry.node;
    setMenu({
      x, y, label: t('notes.page.menu'),
      items: [
        { id: 'rename', label: t('notes.rename'), onSelect: () => renamePage(n) },
        { id: 'sub', label: t('notes.page.newSub'), onSelect: async () => { await ctl.selectPage(n.id); await ctl.createPage({ sub: true }); } },
        { id: 'indent', label: t('notes.page.indent'), shortcut: 'Tab', onSelect: () => void ctl.indentPage(n.id) },
        { id: 'outdent', label: t('notes.page.outdent'), shortcut: 'Shift+Tab', onSelect: () => void ctl.indentPage(n.id, true) },
        { id: 'moveTo', label: t('notes.moveToDots'), onSelect: () => open({ kind: 'moveTo', node: n.id, notebook }) },
        {
          id: 'link', label: t('notes.page.copyLink'), onSelect: () => {
            const text = ctl.pageLink(n.id);
            if (text) navigator.clipboard?.writeText(text).catch(() => {});
          },
        },
        { id: 'export', label: t('notes.export.pageDots'), onSelect: () => open({ kind: 'export', scope: 'page', node: n.id }) },
        { separator: true },
        { id: 'delete', label: t('notes.delete'), shortcut: 'Delete', onSelect: () => void ctl.deleteNode(n.id) },
      ],
    });
  };
  const renamePage = (n: TreeNode) =>
    open({ kind: 'prompt', title: t('notes.renameTitle'), label: t('notes.page.title'), initial: n.title, confirm: t('notes.rename'), onSubmit: (title) => void ctl.rename(n.id, title) });

  const dropAt = (e: DragEvent): { gap: number; level: number } | null => {
    const el = listRef.current;
    const drag = TreeDrag.current;
    if (!el || !drag || drag.kind !== 'page' || drag.notebook !== notebook || !section) return null;
    const rows = [...el.querySelectorAll<HTMLElement>('[data-page-row]')];
    const middles = rows.map((r) => {
      const b = r.getBoundingClientRect();
      return b.top + b.height / 2;
    });
    return { gap: gapAt(middles, e.clientY), level: levelAt(e.clientX, el.getBoundingClientRect().left) };
  };

  const onKey = (e: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const n = list[i].node;
    const go = (j: number) => {
      if (j < 0 || j >= list.length) return;
      void ctl.selectPage(list[j].node.id);
      setTimeout(() => listRef.current?.querySelector<HTMLElement>(`[data-node="${list[j].node.id}"]`)?.focus(), 0);
    };
    if (e.key === 'Tab') void ctl.indentPage(n.id, e.shiftKey);
    else if (e.key === 'ArrowDown') go(i + 1);
    else if (e.key === 'ArrowUp') go(i - 1);
    else if (e.key === 'Delete') void ctl.deleteNode(n.id);
    else if (e.key === 'F2') renamePage(n);
    else if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
      const r = e.currentTarget.getBoundingClientRect();
      pageMenu(list[i], r.left + 20, r.bottom);
    } else return;
    e.preventDefault();
  };

  const heading = sectionNode ? sectionNode.title || t('notes.untitledSection') : t('notes.pages');
  const lineLevel = line ? Math.min(line.level, 2) : 0;
  return (
    <section className="notes-pages" aria-label={t('notes.pages')}>
      <div className="notes-nav-heading">
        <span data-testid="pages-heading">{heading}</span>
        {sectionNode && (
          <button type="button" className="notes-new-page" data-testid="new-page" title={`${t('notes.page.new')} (${formatShortcut('Mod+N')})`} onClick={() => { void ctl.createPage(); onNavigate(); }}>
            + {t('notes.page.add')}
          </button>
        )}
      </div>
      <ul
        ref={listRef}
        className="notes-page-list"
        data-testid="page-list"
        onDragOver={(e) => {
          const at = dropAt(e);
          if (!at) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          if (at.gap !== line?.gap || at.level !== line?.level) setLine(at);
        }}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setLine(null);
        }}
        onDrop={(e) => {
          const at = dropAt(e);
          const drag = TreeDrag.current;
          setLine(null);
          TreeDrag.current = null;
          if (!at || !drag || !section) return;
          e.preventDefault();
          const target = pageDropTarget(list, section, drag.id, at.gap, at.level);
          void ctl.move(drag.id, target.parent, target.index);
        }}
      >
        {list.length === 0 && <li className="notes-page-none">{t('notes.page.none')}</li>}
        {list.map((entry, i) => (
          <li key={entry.node.id} data-page-row="" className="notes-page-row">
            {line && list.length > 0 && line.gap === i && <DropLine level={lineLevel} />}
            <button
              type="button"
              className="notes-page-item"
              data-testid="page-item"
              data-node={entry.node.id}
              data-level={entry.level}
              aria-current={entry.node.id === page ? 'page' : undefined}
              style={{ paddingLeft: 12 + PAGE_INDENT * entry.level }}
              draggable
              onDragStart={(e) => startDrag(e, { kind: 'page', id: entry.node.id, notebook })}
              onDragEnd={() => {
                endDrag();
                setLine(null);
              }}
              onClick={() => {
                void ctl.selectPage(entry.node.id);
                onNavigate();
              }}
              onKeyDown={(e) => onKey(e, i)}
              onContextMenu={(e) => {
                e.preventDefault();
                pageMenu(entry, e.clientX, e.clientY);
              }}
            >
              <span className="notes-page-title">{entry.node.title || t('notes.untitled')}</span>
              <PageDots view={share} pageDoc={entry.node.pageDoc} />
            </button>
            {line && i === list.length - 1 && line.gap === list.length && <DropLine level={lineLevel} below />}
          </li>
        ))}
      </ul>
    </section>
  );
}

function DropLine({ level, below = false }: { level: number; below?: boolean }) {
  return <div className="notes-drop-line" data-testid="drop-line" style={{ left: 8 + PAGE_INDENT * level, [below ? 'bottom' : 'top']: 0 }} />;
}
