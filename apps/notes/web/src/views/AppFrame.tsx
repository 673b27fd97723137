import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { useCompact } from '../kit';
import { AppShortcuts } from './appShortcuts';
import { ImportViews } from './importViews';
import { fileDialogRenderers } from './fileDialogRenderers';
import type { BackstageSettings } from '../kit/backstage';
import { BackstageNotes } from './BackstageNotes';
import { DialogHost, NotesPrintView, NotesRibbon, exportCurrentPdf, useDialog } from '../notes';
import { useLocale, useT, translate } from '../i18n';
import type { NotesController } from '../controller';
import type { PageEditor } from '../editor';
import { NavigationPane } from './NavigationPane';
import { useCanvasFlag, useDrawTab } from './DrawTab';
import { PageView } from './PageView';
import { TaskList } from './TaskList';
import { RecycleBin } from './RecycleBin';
import { HistoryPanel, VersionPreviewView } from './HistoryPanel';
import type { ChosenVersion } from './history';
import { useController } from './useController';
import { newNotebookPrompt } from './prompts';
import { desktopFolderCommands } from './desktopFolders';
import { dialogController } from './dialogAdapter';
import { AiSettingsDialog, type AiAssistant } from '../ai';
import { SharingFieldset } from '../sync/SharingFieldset';
import { AssistantSlot, useAssistantGroup } from './AssistantSlot';
import { controllerPrintSource, printBackend } from './printAdapter';
import { filesController } from './PageView';
import { JoinFlow, JoinToasts, ShareBanners, ShareButton, SyncStateIndicator, shareRenderers, type PendingJoin } from '../share';
import { PeopleBar } from '../presence';
import type { ShareView } from '../sync/manager';
import { ACCENT, PAGE_WIDTH, TOAST_MS, WORDS_MAX_MS, WORDS_MS, countWords, routedPage, trailingTimer, windowTitle } from './frameLogic';

export interface AppFrameProps {
  ctl: NotesController;
  /** The tab lock's dialog, when this tab has a lock. */
  lockDialog?: React.ReactNode;
  /** The desktop build's assistant; the browser build has none. */
  assistant?: AiAssistant | null;
}

/** The notes window: navigation, the open page and everything around it. */
export function AppFrame({ ctl, lockDialog, assistant = null }: AppFrameProps) {
  const dialogs = useMemo(() => dialogController(ctl), [ctl]);
  const renderers = useMemo(() => ({ ...fileDialogRenderers(ctl), ...shareRenderers(ctl) }), [ctl]);
  const desktop = ctl.backend.kind === 'shell';
  // One element for the host's lifetime: a new one would remount an open dialog.
  const sharing = useMemo(() => (desktop ? <SharingFieldset /> : undefined), [desktop]);
  return (
    <DialogHost controller={dialogs} renderers={renderers} desktop={desktop} desktopOptions={sharing}>
      <FrameBody ctl={ctl} assistant={assistant} />
      {lockDialog}
    </DialogHost>
  );
}

function FrameBody({ ctl, assistant }: { ctl: NotesController; assistant: AiAssistant | null }) {
  const t = useT();
  const s = useController(ctl);
  const compact = useCompact();
  const [drawer, setDrawer] = useState(false);
  const [editor, setEditor] = useState<PageEditor | null>(null);
  const locale = useLocale();
  const files = useMemo(() => filesController(ctl), [ctl]);
  const backstage = useBackstageSettings(ctl, assistant);
  const assistantGroup = useAssistantGroup(assistant, editor);
  const draw = useDrawTab(editor, s.mirror);

  useTheme(s.settings.theme);
  useRoute(ctl, s.phase === 'ready');
  const title = s.opened?.title ?? '';
  useEffect(() => {
    if (!s.opened) return;
    ctl.backend.setTitle(windowTitle(title, translate('notes.untitled'))).catch(() => {});
  }, [ctl, title, locale, s.opened]);

  return (
    <main className="notes-app" data-vk-app="" style={{ '--notes-accent': ACCENT } as CSSProperties}>
      <NotesRibbon
        ctl={ctl}
        editor={editor}
        backstage={backstage}
        drawTab={draw}
        files={files}
        sharing={ctl.sharingAvailable()}
        assistantGroup={assistantGroup}
        rightSlot={
          <span className="notes-ribbon-end">
            <PeopleBar view={s.notebook ? (s.shares[s.notebook] as ShareView | undefined) : null} />
            <ShareButton ctl={ctl} />
            {compact && (
              <button type="button" className="notes-drawer-button" data-testid="nav-drawer-button" aria-label={t('notes.view.nav')} aria-expanded={drawer} onClick={() => setDrawer(!drawer)}>
                ☰
              </button>
            )}
          </span>
        }
      />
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
        <AssistantSlot ctl={ctl} assistant={assistant} editor={editor} />
      </div>
      {assistant && <AiSettingsDialog assistant={assistant} />}
      <StatusBar ctl={ctl} editor={editor} />
      <ErrorToast ctl={ctl} />
      <ImportViews ctl={ctl} />
      <JoinToasts
        requests={s.joinRequests as unknown as PendingJoin[]}
        notebookName={(id) => s.notebooks.find((n) => n.summary.id === id)?.summary.info.name}
        admit={(id, invite) => void ctl.admitJoin(id, invite)}
        decline={(id, invite) => void ctl.declineJoin(id, invite)}
      />
      <JoinFlow ctl={ctl} />
      <AppShortcuts ctl={ctl} />
    </main>
  );
}

/** With an assistant, Options opens its settings, the notes options one page away; otherwise the notes options. */
function openOptions(assistant: AiAssistant | null, notesOptions: () => void): void {
  if (!assistant) return notesOptions();
  assistant.moreOptions = notesOptions;
  assistant.openSettings();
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
  const liveCanvas = useCanvasFlag(s.mirror?.doc ?? null);
  const canvas = s.mirror ? liveCanvas : !!s.opened?.canvas;
  // A canvas page zooms and scrolls itself.
  const column: CSSProperties = canvas ? { height: '100%' } : { maxWidth: PAGE_WIDTH[s.settings.pageWidth] ?? PAGE_WIDTH.normal };
  if (s.settings.zoom !== 1 && !canvas) column.zoom = s.settings.zoom;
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
    const recount = trailingTimer(() => !editor.isDestroyed && setWords(countWords(editor.state.doc)), WORDS_MS, WORDS_MAX_MS);
    const off = editor.on('transaction', (tr) => {
      if (tr.docChanged) recount.poke();
    });
    return () => {
      off();
      recount.cancel();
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

/** The File view's settings: the notes commands, the print view and the home page's panel. */
function useBackstageSettings(ctl: NotesController, assistant: AiAssistant | null): BackstageSettings {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const source = useMemo(() => controllerPrintSource(ctl), [ctl]);
  const backend = useMemo(() => printBackend(ctl.backend), [ctl]);
  const desktop = ctl.backend.kind === 'shell';
  const noNotebook = !s.notebook;
  return {
    onNew: () => open(newNotebookPrompt(ctl)),
    onCloseDocument: s.notebook ? () => void ctl.closeNotebook(s.notebook!) : undefined,
    onOptions: () => openOptions(assistant, () => open({ kind: 'options' })),
    onExportPdf: () => void exportCurrentPdf(source, backend),
    exportDisabled: !s.opened,
    info: <BackstageNotes ctl={ctl} />,
    print: <NotesPrintView source={source} backend={backend} />,
    commands: [
      { id: 'import', label: t('notes.import.menu'), icon: 'open', onSelect: () => open({ kind: 'import' }) },
      { id: 'exportAs', label: t('notes.export.menu'), icon: 'saveAs', disabled: noNotebook, onSelect: () => open({ kind: 'export', scope: 'page' }) },
      ...(desktop ? desktopFolderCommands(ctl, open) : []),
      { id: 'downloadBackup', label: t(desktop ? 'notes.desktop.saveBackup' : 'notes.backup.download'), icon: 'save', disabled: noNotebook, onSelect: () => void ctl.downloadBackup() },
      { id: 'openBackup', label: t(desktop ? 'notes.desktop.importBackup' : 'notes.backup.openDots'), icon: 'open', onSelect: () => void ctl.openBackupFile() },
      { id: 'about', label: t('notes.about.menu'), icon: 'sparkle', footer: true, onSelect: () => open({ kind: 'about' }) },
    ],
  };
}
