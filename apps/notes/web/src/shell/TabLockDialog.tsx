import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useT } from '../i18n';
import type { TabLock } from './tabLock';
import './TabLockDialog.css';

/** What the dialog needs of the controller. */
export interface LockController {
  start(): void | Promise<void>;
}

export function TabLockDialog({
  ctl,
  lock,
  reload = () => location.reload(),
}: {
  ctl: LockController | null;
  lock: TabLock;
  reload?: () => void;
}) {
  const t = useT();
  const state = useSyncExternalStore(
    (l) => lock.subscribe(l),
    () => lock.getState(),
  );
  const button = useRef<HTMLButtonElement>(null);
  const shown = state === 'blocked' || state === 'lost';
  useEffect(() => {
    if (shown) button.current?.focus();
  }, [shown]);
  if (!shown) return null;
  const lost = state === 'lost';
  const useHere = () => {
    void lock.takeOver().then(() => {
      if (lost) reload();
      else void ctl?.start();
    });
  };
  return (
    <div className="notes-tab-lock" data-testid="tab-lock" data-state={state}>
      <div className="notes-tab-lock-card" role="alertdialog" aria-modal="true" aria-labelledby="tab-lock-title">
        <h2 id="tab-lock-title">{t(lost ? 'notes.lock.lostTitle' : 'notes.lock.title')}</h2>
        <p>{t(lost ? 'notes.lock.lostText' : 'notes.lock.text')}</p>
        <div className="notes-tab-lock-actions">
          <button ref={button} type="button" data-testid="tab-lock-use-here" onClick={useHere}>
            {t('notes.lock.useHere')}
          </button>
        </div>
      </div>
    </div>
  );
}
