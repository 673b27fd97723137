import { useState } from 'react';
import { formatDate, useT } from '../i18n';
import { useDialog } from '../notes';
import { KitIcon } from '../kit';
import type { NotesController } from '../controller';
import { useController } from './useController';

/** Closes the backstage the way its own back button does. */
function closeBackstage(): void {
  document.querySelector<HTMLElement>('[data-testid="backstage-back"]')?.click();
}

/** The backstage's home page: the notebooks here, recent pages and privacy. */
export function BackstageNotes({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const [removed, setRemoved] = useState(false);
  const desktop = ctl.backend.kind === 'shell';
  const known = [...s.known].sort((a, b) => b.lastOpened - a.lastOpened);
  const isOpen = (id: string) => s.notebooks.some((n) => n.summary.id === id);
  const then = (action: () => unknown) => {
    closeBackstage();
    void action();
  };

  return (
    <div className="notes-backstage" data-testid="backstage-notes">
      <section aria-label={t('notes.backstage.notebooks')}>
        <h2>{t('notes.backstage.notebooks')}</h2>
        {known.length === 0 ? (
          <p className="notes-muted">{t('notes.backstage.noNotebooks')}</p>
        ) : (
          <ul data-testid="known-notebooks">
            {known.map((k) => (
              <li key={k.id}>
                <button type="button" data-testid="known-notebook" onClick={() => then(() => ctl.openKnown(k.id))}>
                  <span className="notes-swatch" style={{ background: k.color ?? 'var(--notes-accent)' }} />
                  <span className="notes-backstage-main">
                    <span>{k.name}</span>
                    <span className="notes-muted notes-small">{t(isOpen(k.id) ? 'notes.backstage.open' : 'notes.backstage.closed')}</span>
                  </span>
                  <span className="notes-muted notes-small">{formatDate(k.lastOpened)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label={t('notes.backstage.recent')}>
        <h2>{t('notes.backstage.recent')}</h2>
        {s.recent.length === 0 ? (
          <p className="notes-muted">{t('notes.backstage.noRecent')}</p>
        ) : (
          <ul data-testid="recent-pages">
            {s.recent.map((r) => (
              <li key={r.docId}>
                <button type="button" onClick={() => then(() => ctl.openPageByDoc(r.docId))}>
                  <KitIcon name="recent" />
                  <span className="notes-backstage-main">
                    <span>{r.title || t('notes.untitled')}</span>
                    <span className="notes-muted notes-small">{s.known.find((k) => k.id === r.notebook)?.name ?? ''}</span>
                  </span>
                  <span className="notes-muted notes-small">{formatDate(r.at, { dateStyle: 'medium', timeStyle: 'short' })}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="notes-privacy" data-testid="privacy" aria-label={t('privacy.title')}>
        <hr />
        <h2>{t('privacy.title')}</h2>
        <p data-testid="privacy-text">{t(desktop ? 'notes.desktop.privacyText' : 'notes.privacy.text')}</p>
        <p className="notes-muted notes-small">{t('privacy.report')}</p>
        <button
          type="button"
          data-testid="privacy-remove"
          onClick={() => {
            const title = t(desktop ? 'notes.desktop.remove' : 'notes.privacy.remove');
            open({
              kind: 'confirm', title, message: t(desktop ? 'notes.desktop.removeConfirm' : 'notes.privacy.removeConfirm'), confirm: t('notes.privacy.removeConfirmButton'),
              onConfirm: () =>
                void ctl.clearLocalData().then(() => {
                  setRemoved(true);
                  closeBackstage();
                }),
            });
          }}
        >
          {t(desktop ? 'notes.desktop.remove' : 'notes.privacy.remove')}
        </button>
        {removed && (
          <p role="status" data-testid="privacy-removed">
            {t('notes.privacy.removed')}
          </p>
        )}
      </section>
    </div>
  );
}
