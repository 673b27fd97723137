import { useEffect, useRef, useState } from 'react';
import { formatDate, useT } from '../i18n';
import { blockSignatures, changedBlocks, docFromJson, getEditorSchema, imageBlobs, renderStatic } from '../editor';
import { useDialog } from '../notes';
import type { NotesController } from '../controller';
import { HISTORY_REFRESH_MS, historyColor, type ChosenVersion, type HistoryEntry, type VersionPreview } from './history';

const when = (ms: number | undefined, unknown: string) => (ms ? formatDate(ms, { dateStyle: 'medium', timeStyle: 'short' }) : unknown);

export interface HistoryPanelProps {
  ctl: NotesController;
  docId: string;
  chosen: ChosenVersion | null;
  onChoose: (v: ChosenVersion | null) => void;
}

/** The open page's versions, newest first; choosing one previews it read-only. */
export function HistoryPanel({ ctl, docId, chosen, onChoose }: HistoryPanelProps) {
  const t = useT();
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [cursor, setCursor] = useState(0);

  useEffect(() => {
    let live = true;
    setEntries(null);
    const load = () =>
      ctl.history(docId).then(
        (list) => live && setEntries(list as HistoryEntry[]),
        (err) => {
          if (!live) return;
          ctl.notify(err instanceof Error ? err.message : String(err));
          setEntries([]);
        },
      );
    void load();
    const timer = setInterval(load, HISTORY_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [ctl, docId]);

  const choose = async (i: number) => {
    setCursor(i);
    if (!entries || i === 0) return onChoose(null);
    const entry = entries[i];
    try {
      const [preview, current] = await Promise.all([ctl.preview(docId, entry.frontiers) as Promise<VersionPreview>, ctl.pageContent(docId)]);
      const schema = getEditorSchema();
      const changed = changedBlocks(blockSignatures(docFromJson(schema, preview.pm)), blockSignatures(docFromJson(schema, current)));
      onChoose({ entry, preview, changed });
    } catch (err) {
      ctl.notify(err instanceof Error ? err.message : String(err));
    }
  };

  const chosenKey = chosen?.entry.frontiers.join(',');
  const who = (e: HistoryEntry) => ctl.nameOf(e.deviceId) || (e.deviceId ? t('notes.history.device', { device: e.deviceId.slice(0, 12) }) : t('notes.history.peer', { peer: String(e.peer).slice(-6) }));

  return (
    <aside className="notes-history" data-testid="history-panel" aria-label={t('notes.history.title')}>
      <div className="notes-view-head">
        <h2>{t('notes.history.title')}</h2>
        <button type="button" className="notes-icon-button" aria-label={t('notes.close')} onClick={() => ctl.showPanel(null)}>
          ✕
        </button>
      </div>
      {entries === null ? (
        <p className="notes-muted">{t('notes.loading')}</p>
      ) : entries.length === 0 ? (
        <p className="notes-muted">{t('notes.history.none')}</p>
      ) : (
        <ul
          role="listbox"
          tabIndex={0}
          aria-label={t('notes.history.versions')}
          aria-activedescendant={`hist-${cursor}`}
          className="notes-history-list"
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown') setCursor(Math.min(entries.length - 1, cursor + 1));
            else if (e.key === 'ArrowUp') setCursor(Math.max(0, cursor - 1));
            else if (e.key === 'Enter' || e.key === ' ') void choose(cursor);
            else if (e.key === 'Escape') onChoose(null);
            else return;
            e.preventDefault();
          }}
        >
          {entries.map((e, i) => (
            <li
              key={e.frontiers.join(',') || i}
              id={`hist-${i}`}
              role="option"
              data-testid="history-entry"
              data-cursor={i === cursor || undefined}
              aria-selected={chosen ? e.frontiers.join(',') === chosenKey : i === 0}
              onClick={() => void choose(i)}
            >
              <div>
                <span className="notes-history-dot" style={{ background: historyColor(e.deviceId || e.peer) }} />
                {when(e.end, t('notes.history.unknownTime'))}
              </div>
              <div className="notes-muted notes-small">
                {i === 0 ? `${t('notes.history.current')} · ` : ''}
                {who(e)} · {t('notes.history.changes', { count: e.ops })}
              </div>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}

/** A chosen version, read-only, with the blocks that differ from the page marked. */
export function VersionPreviewView({ ctl, docId, chosen, onDone }: { ctl: NotesController; docId: string; chosen: ChosenVersion; onDone: () => void }) {
  const t = useT();
  const open = useDialog();
  const host = useRef<HTMLDivElement>(null);
  const count = chosen.changed.filter(Boolean).length;

  useEffect(() => {
    let live = true;
    const blobs = imageBlobs(chosen.preview.pm);
    void Promise.all(blobs.map(async (id) => [id, (await ctl.blobUrl(id)) ?? ''] as const)).then((pairs) => {
      if (!live || !host.current) return;
      const el = renderStatic(chosen.preview.pm, { urls: new Map(pairs.filter(([, u]) => u)), changed: chosen.changed });
      el.dataset.testid = 'version-content';
      host.current.replaceChildren(el);
    });
    return () => {
      live = false;
    };
  }, [ctl, chosen]);

  return (
    <div className="notes-version" data-testid="version-preview">
      <div className="notes-version-status" role="status">
        <strong>{t('notes.history.previewOf', { when: when(chosen.entry.end, t('notes.history.unknownTime')) })}</strong>{' '}
        <span className="notes-muted">{count ? t('notes.history.changedBlocks', { count }) : t('notes.history.same')}</span>
        <button
          type="button"
          className="notes-primary"
          data-testid="history-restore"
          onClick={() =>
            open({
              kind: 'confirm', title: t('notes.history.restore'), message: t('notes.history.restoreConfirm'), confirm: t('notes.history.restore'),
              onConfirm: () => void ctl.restoreVersion(docId, chosen.entry.frontiers).then(onDone),
            })
          }
        >
          {t('notes.history.restore')}
        </button>
        <button type="button" data-testid="history-back" onClick={onDone}>
          {t('notes.history.back')}
        </button>
      </div>
      <h1 className="notes-version-title">{chosen.preview.title || t('notes.untitled')}</h1>
      <div ref={host} />
    </div>
  );
}
