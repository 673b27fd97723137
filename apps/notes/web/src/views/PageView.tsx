import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { TextSelection } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import {
  PageEditor, mavoBinding, pageEditorExtensions, notesKeys, LiveTitles, flashBlock, blockAtPath, insertFiles, isForeignHtml,
  pasteForeignHtml, dropPosition, attachmentAction, applyLink, insertPageLink, refreshTagDecorations, setBlockChecked,
  type EditorEnv, type FilesController, type PageMirror as EditorMirror,
} from '../editor';
import { FindBar, initialFindQuery } from '../notes/FindBar';
import { linkAt } from '../notes/ribbonLogic';
import { useDialog } from '../notes';
import { currentLocale, translate, useLocale, useT } from '../i18n';
import { findNode, type NotesController, type OpenedPage, type PageMirror } from '../controller';
import { BACKLINKS_MS, FOCUS_RETRY_MS, FOCUS_TRIES, HISTORY_REFRESH_MS, TITLE_COMMIT_MS, createdLabel } from './frameLogic';
import { EditorMenu } from './EditorMenu';
import { useController } from './useController';
import { CanvasView } from './CanvasView';
import { notesCanvasLayout } from './canvasLayout';
import { canvasSteps } from './canvasModel';
import { asCanvasMirror, useCanvasFlag } from './DrawTab';
import { useInkCount } from './inkRender';
import { usePagePresence } from './pagePresence';
import { LastEditorMarker } from '../presence';

export interface PageViewProps {
  ctl: NotesController;
  mirror: PageMirror;
  opened: OpenedPage;
  onEditor: (editor: PageEditor | null) => void;
}

/** The files helpers' view of the controller. */
export function filesController(ctl: NotesController): FilesController {
  return {
    storeBlob: (bytes, mime) => ctl.storeBlob(bytes, mime) as Promise<string | null>,
    fileUrl: (id, mime) => ctl.fileUrl(id, mime),
    pasteHtml: (html) => ctl.pasteHtml(html) as Promise<{ content: unknown } | null>,
    notify: (text) => ctl.notify(text),
    t: translate,
    locale: currentLocale(),
  };
}

export function editorEnv(ctl: NotesController): EditorEnv {
  const files = filesController(ctl);
  return {
    blobUrl: (id) => ctl.blobUrl(id) ?? Promise.resolve(null),
    tag: (id) => ctl.tagDefs().find((t) => t.id === id) as ReturnType<EditorEnv['tag']>,
    tagLabel: (id) => ctl.tagDefs().find((t) => t.id === id)?.label ?? id,
    pageTitle: (doc) => ctl.pageTitle(doc),
    openPage: (doc) => void ctl.openPageByDoc(doc),
    attachment: (action, file) => void attachmentAction(files, action, file as { blob: string | null; name: string }),
    t: translate,
    locale: currentLocale(),
  };
}

/** The open page: title, date, editor and the links to it. */
export function PageView({ ctl, mirror, opened, onEditor }: PageViewProps) {
  const open = useDialog();
  // The editor's element moves between the flowing body and the canvas.
  const [hostEl] = useState(editorHost);
  const host = useRef<HTMLDivElement>(hostEl);
  const [editor, setEditor] = useState<PageEditor | null>(null);
  const [find, setFind] = useState<string | null>(null);
  const lastQuery = useRef('');
  const state = useController(ctl);
  const readOnly = state.readOnly || ctl.sharedReadOnly(opened.notebookId);
  const live = useRef(new LiveTitles());
  const presence = usePagePresence(ctl, mirror, opened);

  useEffect(() => {
    const place = host.current!;
    const files = filesController(ctl);
    const env = editorEnv(ctl);
    const binding = mavoBinding(mirror as unknown as EditorMirror, { presence: presence.plugin });
    const canvas = asCanvasMirror(mirror);
    const ext = pageEditorExtensions({ env, live: live.current, onOpenPage: (doc) => void ctl.openPageByDoc(doc), taskLabel: (text) => translate('notes.task.checkbox', { text }) });
    let ed: PageEditor | null = null;
    const keys = notesKeys({
      env,
      dragLabel: translate('notes.dragBlock'),
      onLink: () => {
        if (!ed) return;
        open({ kind: 'link', initial: linkAt(ed.state), onSubmit: (h, text) => ed && applyLink(ed, h, text) });
      },
      onPageLinkPicker: () => open({ kind: 'pagePicker', onPick: (p) => ed && insertPageLink(ed, { pageId: p.doc, title: p.title }) }),
      onFind: () => ed && setFind(initialFindQuery(ed, lastQuery.current)),
    });
    ed = new PageEditor(place, {
      doc: binding.doc,
      plugins: [...ext.plugins, ...binding.plugins, ...keys, notesCanvasLayout(() => canvas && canvasSteps(canvas).afterForeignCommit())],
      nodeViews: ext.nodeViews,
      editable: !readOnly,
      props: {
        attributes: { class: 'notes-content', 'data-testid': 'page-editor', 'aria-label': translate('notes.page.body'), spellcheck: 'true', role: 'textbox', 'aria-multiline': 'true' },
        // Ahead of the editor's own paste, which would first parse foreign markup into elements.
        handleDOMEvents: {
          paste: (view, event) => {
            const data = event.clipboardData;
            if (!data || !ed) return false;
            const pasted = [...data.files];
            const html = pasted.length ? '' : data.getData('text/html');
            const inCode = view.state.selection.$from.parent.type.spec.code;
            if (pasted.length) void insertFiles(files, ed, pasted);
            else if (html && !inCode && isForeignHtml(html)) void pasteForeignHtml(files, ed, html, data.getData('text/plain'));
            else return false;
            event.preventDefault();
            return true;
          },
        },
        handleDrop: (view, event, _slice, moved) => {
          const dropped = [...(event.dataTransfer?.files ?? [])];
          if (moved || !dropped.length || !ed) return false;
          event.preventDefault();
          const pos = dropPosition(view, { left: event.clientX, top: event.clientY });
          void insertFiles(files, ed, dropped, pos === null ? {} : { pos });
          return true;
        },
      },
    });
    const made = ed;
    const detachGate = (mirror as unknown as EditorMirror).ime.attach(made.view.dom, () => made.view.composing);
    let historyTimer: ReturnType<typeof setTimeout> | null = null;
    const offTr = made.on('transaction', () => {
      if (historyTimer) return;
      historyTimer = setTimeout(() => {
        historyTimer = null;
        ctl.refreshHistory();
      }, HISTORY_REFRESH_MS);
    });
    const run = (cmd: typeof binding.undo, dispatch: boolean) => cmd(made.view.state, dispatch ? made.view.dispatch : undefined, made.view);
    ctl.setEditorHistory({ canUndo: () => run(binding.undo, false), canRedo: () => run(binding.redo, false), undo: () => run(binding.undo, true), redo: () => void run(binding.redo, true) });
    ctl.setPageHooks({
      setChecked: (path, checked) => {
        if (made.isDestroyed) return false;
        const pos = blockAtPath(made.state.doc, path);
        return pos !== null && setBlockChecked(made, pos, checked);
      },
    });
    setEditor(made);
    onEditor(made);
    return () => {
      if (historyTimer) clearTimeout(historyTimer);
      offTr();
      detachGate();
      ctl.setEditorHistory(null);
      ctl.setPageHooks(null);
      onEditor(null);
      made.destroy();
    };
    // One editor per replica; read-only is kept in step below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mirror]);

  useEffect(() => editor?.setEditable(!readOnly), [editor, readOnly]);
  useEffect(() => live.current.refresh(), [state.notebooks]);
  const tags = state.tags[opened.notebookId];
  useEffect(() => {
    if (editor) refreshTagDecorations(editor.view);
  }, [editor, tags]);

  // A request to reveal a block: the page may still be filling, so try a while.
  const focus = state.focus;
  useEffect(() => {
    if (!editor || !focus || focus.docId !== opened.docId) return;
    ctl.consumeFocus();
    let tries = 0;
    const timer = setInterval(() => {
      tries++;
      if (flashBlock(editor.view, focus.path) || tries >= FOCUS_TRIES) clearInterval(timer);
      else if (tries === 1) editor.view.focus();
    }, FOCUS_RETRY_MS);
    return () => clearInterval(timer);
  }, [ctl, editor, focus, opened.docId]);

  // A page just made starts with its title; one merely selected leaves the focus alone.
  const justCreated = state.created !== null && state.created === opened.nodeId;
  useEffect(() => {
    if (justCreated) ctl.consumeCreated();
  }, [ctl, justCreated]);

  const findRequest = state.find;
  useEffect(() => {
    if (!findRequest || findRequest.docId !== opened.docId) return;
    ctl.consumeFind();
    setFind(findRequest.query);
  }, [ctl, findRequest, opened.docId]);

  const node = state.notebooks.find((n) => n.summary.id === opened.notebookId)?.tree;
  const treeNode = node ? findNode(node, opened.nodeId) : undefined;
  const locale = useLocale();
  const isCanvas = useCanvasFlag(mirror.doc);
  const inkCount = useInkCount(isCanvas ? null : mirror.doc);

  const header = (
    <header className="notes-page-header">
        {find !== null && editor && (
          <FindBar
            editor={editor}
            initialQuery={find}
            onClose={() => {
              setFind(null);
              editor.focus();
            }}
          />
        )}
        <PageTitleInput ctl={ctl} nodeId={opened.nodeId} title={treeNode?.title ?? opened.title} editor={editor} readOnly={readOnly} focusNow={justCreated} />
        {treeNode?.created ? (
          <div className="notes-page-created" data-testid="page-created">
            {createdLabel(treeNode.created, locale)}
          </div>
        ) : null}
    </header>
  );
  const canvasMirror = asCanvasMirror(mirror);
  return (
    <article className="notes-page" data-testid="page" data-doc={opened.docId}>
      {isCanvas && editor && canvasMirror ? (
        <CanvasView ctl={ctl} editor={editor} mirror={canvasMirror} header={header} content={host.current!} />
      ) : (
        <>
          {header}
          {inkCount > 0 && (
            <p className="notes-ink-hidden" role="note" data-testid="ink-hidden">
              {translate('notes.canvas.inkHidden')}
            </p>
          )}
          <EditorSlot el={host.current!} />
        </>
      )}
      {editor && <EditorMenu ctl={ctl} editor={editor} />}
      {editor && state.shares[opened.notebookId] && <LastEditorMarker ctl={ctl} editor={editor} mirror={mirror as unknown as EditorMirror} docId={opened.docId} />}
      <Backlinks ctl={ctl} docId={opened.docId} notebooks={state.notebooks} />
    </article>
  );
}

function editorHost(): HTMLDivElement {
  const el = document.createElement('div');
  el.className = 'notes-editor-host';
  return el;
}

/** Shows an element that lives outside React where this slot is. */
function EditorSlot({ el }: { el: HTMLElement }) {
  const slot = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    slot.current!.appendChild(el);
    return () => el.remove();
  }, [el]);
  return <div ref={slot} className="notes-editor-slot" />;
}

/**
 * The page's title. A pending title is committed when the field goes away
 * too: a page switch unmounts it without a blur.
 */
export function PageTitleInput({ ctl, nodeId, title, editor, readOnly, focusNow = false }: { ctl: NotesController; nodeId: string; title: string; editor: PageEditor | null; readOnly: boolean; focusNow?: boolean }) {
  const t = useT();
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusNow) field.current?.focus();
  }, [focusNow]);
  const [text, setText] = useState(title);
  const focused = useRef(false);
  /** Typed since the last commit: a title renamed elsewhere while the field has focus is not undone on blur. */
  const dirty = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ text, title });
  latest.current = { text, title };

  useEffect(() => {
    if (!focused.current) setText(title);
  }, [title]);

  const commit = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const { text: now, title: stored } = latest.current;
    if (!dirty.current) return;
    dirty.current = false;
    if (now !== stored) void ctl.rename(nodeId, now);
  };
  const commitRef = useRef(commit);
  commitRef.current = commit;
  useEffect(
    () => () => {
      if (timer.current) commitRef.current();
    },
    [],
  );

  return (
    <input
      className="notes-title"
      ref={field}
      data-testid="page-title"
      aria-label={t('notes.page.title')}
      placeholder={t('notes.untitled')}
      value={text}
      readOnly={readOnly}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        if (!dirty.current) setText(latest.current.title);
        commit();
      }}
      onChange={(e) => {
        dirty.current = true;
        setText(e.target.value);
        latest.current = { ...latest.current, text: e.target.value };
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(commit, TITLE_COMMIT_MS);
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        commit();
        if (editor && !editor.isDestroyed) {
          const view: EditorView = editor.view;
          view.dispatch(view.state.tr.setSelection(TextSelection.atStart(view.state.doc)));
          view.focus();
        }
      }}
    />
  );
}

interface BacklinkHit {
  docId: string;
  title?: string;
}

function Backlinks({ ctl, docId, notebooks }: { ctl: NotesController; docId: string; notebooks: unknown }) {
  const t = useT();
  const [links, setLinks] = useState<BacklinkHit[]>([]);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      void ctl.backlinks(docId).then((hits) => live && setLinks(hits as BacklinkHit[]));
    }, BACKLINKS_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [ctl, docId, notebooks]);
  if (!links.length) return null;
  return (
    <footer className="notes-backlinks" data-testid="linked-from" aria-label={t('notes.linkedFrom')}>
      <h2>{t('notes.linkedFrom')}</h2>
      {links.map((l) => (
        <button key={l.docId} type="button" data-testid="backlink" onClick={() => void ctl.openPageByDoc(l.docId)}>
          {ctl.pageTitle(l.docId) || l.title || t('notes.untitled')}
        </button>
      ))}
    </footer>
  );
}
