import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { OPEN_BACKSTAGE_EVENT, openBackstage, useCompact, useShortcuts, type ShortcutTable } from '../kit';
import { Backstage, type BackstageSettings } from '../kit/backstage';
import { BackstageNotes } from './BackstageNotes';
import { DialogHost, useDialog } from '../notes';
import { useLocale, useT, translate } from '../i18n';
import type { NotesController } from '../controller';
import type { PageEditor } from '../editor';
import { NavigationPane } from './NavigationPane';
import { PageView } from './PageView';
import { TaskList } from './TaskList';
import { RecycleBin } from './RecycleBin';
import { HistoryPanel, VersionPreviewView } from './HistoryPanel';
import type { ChosenVersion } from './history';
import { useController } from './useController';
import { newNotebookPrompt } from './prompts';
import { dialogController } from './dialogAdapter';
import { JoinFlow, JoinToasts, ShareBanners, ShareButton, SyncStateIndicator, shareRenderers, type PendingJoin } from '../share';
import { PeopleBar } from '../presence';
import type { ShareView } from '../sync/manager';
import { ACCENT, PAGE_WIDTH, TOAST_MS, WORDS_MS, countWords, routedPage, windowTitle } from './frameLogic';

export interface AppFrameProps {
  ctl: NotesController;
  /** The tab lock's dialog, when this tab has a lock. */
  lockDialog?: React.ReactNode;
}

/** The notes window: navigation, the open page and everything around it. */
export function AppFrame({ ctl, lockDialog }: AppFrameProps) {
  const dialogs = useMemo(() => dialogController(ctl), [ctl]);
  const renderers = useMemo(() => shareRenderers(ctl), [ctl]);
  return (
    <DialogHost controller={dialogs} renderers={renderers} desktop={ctl.backend.kind === 'shell'}>
      <FrameBody ctl={ctl} />
      {lockDialog}
    </DialogHost>
  );
}

function FrameBody({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const compact = useCompact();
  const [drawer, setDrawer] = useState(false);
  const [editor, setEditor] = useState<PageEditor | null>(null);
  const locale = useLocale();

  useTheme(s.settings.theme);
  useRoute(ctl, s.phase === 'ready');
  const title = s.opened?.title ?? '';
  useEffect(() => {
    if (!s.opened) return;
    ctl.backend.setTitle(windowTitle(title, translate('notes.untitled'))).catch(() => {});
  }, [ctl, title, locale, s.opened]);

  const shortcuts = useMemo<ShortcutTable>(
    () => ({
      'Mod+O': { inField: true, run: () => void openBackstage('home') },
      'Mod+N': {
        inField: true,
        run: () => {
          if (!ctl.getState().section) return false;
          void ctl.createPage();
        },
      },
    }),
    [ctl],
  );
  useShortcuts(shortcuts);

  return (
    <main className="notes-app" data-vk-app="" style={{ '--notes-accent': ACCENT } as CSSProperties}>
      <div className="notes-topbar" data-testid="notes-topbar">
        {compact && (
          <button type="button" className="notes-drawer-button" data-testid="nav-drawer-button" aria-label={t('notes.view.nav')} aria-expanded={drawer} onClick={() => setDrawer(!drawer)}>
            ☰
          </button>
        )}
        <button type="button" className="notes-file-button" data-testid="file-button" onClick={() => openBackstage('home')}>
          {t('ribbon.file')}
        </button>
        <span className="notes-topbar-title">{s.notebooks.find((n) => n.summary.id === s.notebook)?.summary.info.name ?? ''}</span>
        <span className="notes-topbar-end">
          <PeopleBar view={s.notebook ? (s.shares[s.notebook] as ShareView | undefined) : null} />
          <ShareButton ctl={ctl} />
        </span>
      </div>
      <StorageHint ctl={ctl} />
      <ShareBanners ctl={ctl} />
      <div className="notes-row">
        {!compact && s.settings.navOpen && <NavigationPane ctl={ctl} width={s.settings.navWidth} onResize={(w) => void ctl.updateSettings({ navWidth: w })} />}
        {compact && drawer && (
          <div className="notes-drawer" data-testid="nav-drawer">
            <div className="notes-drawer-panel">
              <NavigationPane ctl={ctl} onNavigate={() => setDrawer(false)} />
            </div>
            <button type="button" className="notes-drawer-scrim" aria-label={t('notes.close')} onClick={() => setDrawer(false)} />
          </div>
        )}
        <PageArea ctl={ctl} onEditor={setEditor} />
      </div>
      <StatusBar ctl={ctl} editor={editor} />
      <NotesBackstage ctl={ctl} />
      <ErrorToast ctl={ctl} />
      <JoinToasts
        requests={s.joinRequests as unknown as PendingJoin[]}
        notebookName={(id) => s.notebooks.find((n) => n.summary.id === id)?.summary.info.name}
        admit={(id, invite) => void ctl.admitJoin(id, invite)}
        decline={(id, invite) => void ctl.declineJoin(id, invite)}
      />
      <JoinFlow ctl={ctl} />
    </main>
  );
}

function useTheme(theme: string) {
  useEffect(() => {
    const root = document.documentElement;
    if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
    else root.removeAttribute('data-theme');
  }, [theme]);
}

/** "#page=<doc>" opens that page once the notebooks are ready, then leaves the address. */
function useRoute(ctl: NotesController, ready: boolean) {
  useEffect(() => {
    if (!ready) return;
    const follow = async () => {
      const doc = routedPage(location.hash);
      if (!doc) return;
      await ctl.openPageByDoc(doc);
      history.replaceState(history.state, '', location.pathname + location.search);
    };
    void follow();
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, [ctl, ready]);
}

function PageArea({ ctl, onEditor }: { ctl: NotesController; onEditor: (e: PageEditor | null) => void }) {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const [chosen, setChosen] = useState<ChosenVersion | null>(null);
  const docId = s.opened?.docId ?? null;
  useEffect(() => {
    if (!s.mirror) onEditor(null);
  }, [s.mirror, onEditor]);
  useEffect(() => setChosen(null), [docId, s.panel]);
  const canvas = !!s.opened?.canvas;
  const column: CSSProperties = { maxWidth: PAGE_WIDTH[s.settings.pageWidth] ?? PAGE_WIDTH.normal };
  if (s.settings.zoom !== 1) column.zoom = s.settings.zoom;
  let content: React.ReactNode;
  if (s.mirror && s.opened) content = <PageView key={s.opened.docId} ctl={ctl} mirror={s.mirror} opened={s.opened} onEditor={onEditor} />;
  else if (s.phase === 'loading') content = <p className="notes-muted">{t('notes.loading')}</p>;
  else if (s.notebook)
    content = (
      <div className="notes-empty" data-testid="empty-section">
        <p>{t('notes.page.empty')}</p>
        <button type="button" className="notes-primary" onClick={() => void ctl.createPage()}>
          {t('notes.page.new')}
        </button>
      </div>
    );
  else
    content = (
      <div className="notes-empty" data-testid="no-notebook">
        <h1>{t('notes.empty.title')}</h1>
        <p>{t('notes.empty.text')}</p>
        <button
          type="button"
          className="notes-primary"
          onClick={() =>
            open(newNotebookPrompt(ctl))
          }
        >
          {t('notes.notebook.new')}
        </button>
        <button type="button" onClick={() => void ctl.openBackupFile()}>
          {t('notes.backup.open')}
        </button>
      </div>
    );
  // The page stays mounted behind the side views: a task ticked in the list goes through its editor.
  return (
    <>
      {s.view === 'recycleBin' && <RecycleBin ctl={ctl} />}
      {s.view === 'tasks' && <TaskList ctl={ctl} />}
    <div className="notes-main" hidden={s.view !== 'page'}>
      <div className="notes-page-scroll" data-testid="page-scroll" data-canvas={canvas || undefined}>
        {chosen && docId && <VersionPreviewView ctl={ctl} docId={docId} chosen={chosen} onDone={() => setChosen(null)} />}
        <div className="notes-page-column" data-width={s.settings.pageWidth} style={column} hidden={!!chosen}>
          {content}
        </div>
      </div>
      {s.panel === 'history' && docId && <HistoryPanel ctl={ctl} docId={docId} chosen={chosen} onChoose={setChosen} />}
    </div>
    </>
  );
}

function StatusBar({ ctl, editor }: { ctl: NotesController; editor: PageEditor | null }) {
  const t = useT();
  const s = useController(ctl);
  const saved = useSyncExternalStore(
    (l) => ctl.persister.subscribe(l),
    () => ctl.persister.getState(),
  );
  const words = useWordCount(editor);
  const warnings = s.warnings as { doc?: string; message?: string }[];
  const stateKey = saved === 'saving' ? 'notes.status.saving' : saved === 'error' ? 'notes.status.error' : 'notes.status.saved';
  return (
    <footer className="notes-status" data-testid="status-bar">
      <span data-testid="save-state" data-state={saved}>
        {t(stateKey)}
      </span>
      <SyncStateIndicator view={s.notebook ? (s.shares[s.notebook] as ShareView | undefined) : null} />
      {words !== null && <span data-testid="words">{t('notes.status.words', { count: words })}</span>}
      {warnings.length > 0 && (
        <span className="notes-warnings" data-testid="warnings" title={warnings.map((w) => `${w.doc ?? ''}: ${w.message ?? ''}`).join('\n')}>
          {t('status.warnings', { count: warnings.length, first: warnings[0].message ?? '' })}
        </span>
      )}
      <span className="notes-status-end" data-testid="backend-kind">
        {ctl.backend.kind}
      </span>
    </footer>
  );
}

/** Counted at once for a new editor, then 250 ms after the last change. */
function useWordCount(editor: PageEditor | null): number | null {
  const [words, setWords] = useState<number | null>(null);
  useEffect(() => {
    if (!editor) {
      setWords(null);
      return;
    }
    setWords(countWords(editor.state.doc));
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = editor.on('transaction', (tr) => {
      if (!tr.docChanged) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => !editor.isDestroyed && setWords(countWords(editor.state.doc)), WORDS_MS);
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
  }, [editor]);
  return words;
}

function StorageHint({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  if (s.storage !== 'denied' || s.settings.persistHintDismissed || !s.notebook) return null;
  return (
    <div className="notes-persist-hint" data-testid="persist-hint" role="note">
      <span>{t('notes.persist.hint')}</span>
      <button type="button" data-testid="persist-hint-backup" onClick={() => void ctl.downloadBackup()}>
        {t('notes.backup.download')}
      </button>
      <button type="button" data-testid="persist-hint-dismiss" aria-label={t('cmd.dismiss')} onClick={() => void ctl.updateSettings({ persistHintDismissed: true })}>
        ✕
      </button>
    </div>
  );
}

function ErrorToast({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const error = s.error;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A new error object (even the same text set again) restarts the time.
  useEffect(() => {
    if (!error) return;
    timer.current = setTimeout(() => ctl.dismissError(), TOAST_MS);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [ctl, error]);
  if (!error) return null;
  return (
    <div className="notes-toast" data-testid="toast" role="alert">
      <span>{error}</span>
      <button type="button" aria-label={t('cmd.dismiss')} onClick={ctl.dismissError}>
        ✕
      </button>
    </div>
  );
}

/** The File view, opened by the open-backstage event until the notes ribbon hosts it. */
function NotesBackstage({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const [page, setPage] = useState<string | null>(null);
  useEffect(() => {
    const onOpen = (e: Event) => {
      e.preventDefault();
      setPage(String((e as CustomEvent).detail ?? 'home'));
    };
    window.addEventListener(OPEN_BACKSTAGE_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_BACKSTAGE_EVENT, onOpen);
  }, []);
  if (page === null) return null;
  const desktop = ctl.backend.kind === 'shell';
  const noNotebook = !s.notebook;
  const settings: BackstageSettings = {
    onNew: () => open(newNotebookPrompt(ctl)),
    onCloseDocument: s.notebook ? () => void ctl.closeNotebook(s.notebook!) : undefined,
    onOptions: () => open({ kind: 'options' }),
    exportDisabled: !s.opened,
    info: <BackstageNotes ctl={ctl} />,
    commands: [
      { id: 'import', label: t('notes.import.menu'), icon: 'open', onSelect: () => open({ kind: 'import' }) },
      { id: 'exportAs', label: t('notes.export.menu'), icon: 'saveAs', disabled: noNotebook, onSelect: () => open({ kind: 'export', scope: 'page' }) },
      { id: 'downloadBackup', label: t(desktop ? 'notes.desktop.saveBackup' : 'notes.backup.download'), icon: 'save', disabled: noNotebook, onSelect: () => void ctl.downloadBackup() },
      { id: 'openBackup', label: t(desktop ? 'notes.desktop.importBackup' : 'notes.backup.openDots'), icon: 'open', onSelect: () => void ctl.openBackupFile() },
      ...(desktop ? [{ id: 'joinLink', label: t('notes.desktop.joinLink'), icon: 'open', onSelect: () => open({ kind: 'joinLink' }) }] : []),
      { id: 'about', label: t('notes.about.menu'), icon: 'sparkle', footer: true, onSelect: () => open({ kind: 'about' }) },
    ],
  };
  const title = s.opened?.title ?? '';
  return <Backstage view={{ page, onPage: setPage, onClose: () => setPage(null), appName: 'Notes', documentTitle: title, accent: ACCENT, compact: false }} settings={settings} />;
}
