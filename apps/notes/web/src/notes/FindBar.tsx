import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import type { PageEditor } from '../editor/editor';
import { findState, selectCurrentMatch, setFindQuery, stepFind, type FindState } from '../editor/decorations';
import './FindBar.css';

export interface FindBarProps {
  editor: PageEditor;
  initialQuery?: string;
  onClose: () => void;
}

/** The text Mod-f starts with: the selection when it is short and on one line. */
export function initialFindQuery(editor: PageEditor, current: string): string {
  const { from, to, empty } = editor.state.selection;
  if (empty) return current;
  const text = editor.state.doc.textBetween(from, to, '\n');
  return !text.includes('\n') && [...text].length <= 100 ? text : '';
}

export function FindBar({ editor, initialQuery = '', onClose }: FindBarProps) {
  const t = useT();
  const [query, setQuery] = useState(initialQuery);
  const [state, setState] = useState<FindState>(() => findState(editor.state));
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  useEffect(() => {
    if (editor.isDestroyed) return;
    setState(setFindQuery(editor.view, query));
    if (initialQuery && query === initialQuery) selectCurrentMatch(editor.view);
  }, [editor, query, initialQuery]);

  useEffect(() => editor.on('transaction', () => setState(findState(editor.state))), [editor]);

  const close = () => {
    if (!editor.isDestroyed) {
      setFindQuery(editor.view, '');
      editor.focus();
    }
    onClose();
  };
  const step = (d: number) => {
    if (!editor.isDestroyed) setState(stepFind(editor.view, d));
  };
  const total = state.matches.length;
  const count = !query.trim() ? '' : total ? t('notes.find.count', { n: state.current + 1, total }) : t('notes.find.none');

  return (
    <div className="notes-find-bar" role="search" aria-label={t('notes.find.label')} data-testid="find-bar">
      <span className="notes-find-icon" aria-hidden="true">⌕</span>
      <input
        ref={input}
        className="notes-find-input"
        type="search"
        value={query}
        placeholder={t('notes.find.placeholder')}
        aria-label={t('notes.find.label')}
        data-testid="find-input"
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            step(e.key === 'ArrowUp' || (e.key === 'Enter' && e.shiftKey) ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
      />
      <span className="notes-find-count" aria-live="polite" data-testid="find-count">{count}</span>
      <button type="button" aria-label={t('notes.find.prev')} title={t('notes.find.prev')} data-testid="find-prev" disabled={!total} onClick={() => step(-1)}>↑</button>
      <button type="button" aria-label={t('notes.find.next')} title={t('notes.find.next')} data-testid="find-next" disabled={!total} onClick={() => step(1)}>↓</button>
      <button type="button" aria-label={t('notes.close')} title={t('notes.close')} data-testid="find-close" onClick={close}>✕</button>
    </div>
  );
}
