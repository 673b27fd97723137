import { useId, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { LanguageList, Modal } from '../kit';
import type { AiAssistant } from './assistant';
import { AiSettingsForm } from './AiSettingsForm';
import './AiSettingsDialog.css';

type Page = 'ai' | 'language' | 'general';

/** The Options dialog of the desktop build: AI, language and, when the app has its own options, a way there. */
export function AiSettingsDialog({ assistant }: { assistant: AiAssistant }) {
  const open = useSyncExternalStore(
    (l) => assistant.subscribe(l),
    () => assistant.getState().settingsOpen,
  );
  // Unmounted while closed, so the next opening starts on "ai" with a fresh working copy.
  return open ? <OptionsBody assistant={assistant} /> : null;
}

function OptionsBody({ assistant }: { assistant: AiAssistant }) {
  const t = useT();
  const id = useId();
  const [page, setPage] = useState<Page>('ai');
  const more = assistant.moreOptions;
  const pages: [Page, string][] = [
    ['ai', t('settings.ai')],
    ['language', t('settings.language')],
    ...(more ? ([['general', t('settings.general')]] as [Page, string][]) : []),
  ];
  const close = () => assistant.closeSettings();
  const onTabKey = (e: KeyboardEvent) => {
    const i = pages.findIndex(([p]) => p === page);
    const to = e.key === 'ArrowDown' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? pages.length - 1 : -2;
    if (to === -2) return;
    e.preventDefault();
    const next = pages[(to + pages.length) % pages.length][0];
    setPage(next);
    document.getElementById(`${id}-tab-${next}`)?.focus();
  };
  return (
    <Modal open title={t('settings.title')} onClose={close} testId="settings-dialog" className="notes-dialog notes-settings-dialog">
      <div className="notes-settings">
        <div role="tablist" aria-orientation="vertical" aria-label={t('settings.pages')} className="notes-settings-tabs" onKeyDown={onTabKey}>
          {pages.map(([p, label]) => (
            <button
              key={p}
              id={`${id}-tab-${p}`}
              type="button"
              role="tab"
              data-testid={`settings-tab-${p}`}
              aria-selected={page === p}
              aria-controls={`${id}-panel`}
              tabIndex={page === p ? 0 : -1}
              onClick={() => setPage(p)}
            >
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id={`${id}-panel`} aria-labelledby={`${id}-tab-${page}`} className="notes-settings-page">
          {page === 'ai' && <AiSettingsForm assistant={assistant} onClose={close} />}
          {page === 'language' && <LanguageList />}
          {page === 'general' && more && (
            <>
              <p>{t('settings.generalText')}</p>
              <button
                type="button"
                data-testid="settings-app-options"
                onClick={() => {
                  close();
                  more();
                }}
              >
                {t('settings.appOptions')}
              </button>
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}
