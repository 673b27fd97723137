import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { Modal } from '../kit';
import { ShareNameForm } from './ShareNameForm';
import type { ShareControl } from './control';
import { useShareState } from './ShareDialog';
import { parseJoinLink, syncErrorText } from './syncText';
import './share.css';

/** Invitation links in the address: asks for a name when there is none, joins, and covers the window while waiting. */
export function JoinFlow({ ctl }: { ctl: ShareControl }) {
  const t = useT();
  const s = useShareState(ctl);
  const ready = s.phase === 'ready';
  const [asking, setAsking] = useState<string | null>(null);
  const hasName = useRef(false);
  hasName.current = !!s.profile?.name;

  useEffect(() => {
    if (!ready) return;
    const follow = () => {
      const hash = location.hash;
      if (!hash.startsWith('#i=')) return;
      // Out of the address first, so a reload does not join again.
      history.replaceState(history.state, '', location.pathname + location.search);
      if (hasName.current) ctl.joinFromHash(hash);
      else setAsking(hash);
    };
    follow();
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, [ctl, ready]);

  const pending = Object.values(s.shares).find((v) => !v.localId);
  return (
    <>
      {asking !== null && (
        <Modal open title={t('notes.share.joinTitle')} onClose={() => setAsking(null)} className="notes-dialog notes-w24">
          <ShareNameForm
            testId="join-name"
            intro={t('notes.share.joinIntro')}
            initial={s.profile?.name ?? ''}
            save={(n) => ctl.setDisplayName(n)}
            done={() => {
              setAsking(null);
              ctl.joinFromHash(asking);
            }}
          />
        </Modal>
      )}
      {pending && (
        <div className="notes-join-waiting" data-testid="join-waiting">
          <div className="notes-join-panel" role="dialog" aria-modal="true" aria-label={t('notes.share.joinTitle')}>
            <h2>{t('notes.share.joinTitle')}</h2>
            {pending.error ? (
              <p className="notes-join-error" data-testid="join-error">
                {syncErrorText(pending.error as string)}
              </p>
            ) : (
              <p className="notes-join-status">
                <span className="notes-spinner" aria-hidden="true" />
                <span data-testid="join-wait-text">{waitText(t, pending.phase, pending.inviter as string | undefined)}</span>
              </p>
            )}
            <div className="vk-buttons">
              <button type="button" className="vk-button" onClick={() => void ctl.forgetShare(pending.notebook as string)}>
                {t('notes.share.cancelJoin')}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}

function waitText(t: (k: string, v?: Record<string, unknown>) => string, phase: unknown, inviter: string | undefined): string {
  if (phase === 'offline') return t('notes.share.joinOffline');
  if (phase === 'syncing') return t('notes.share.joinLoading');
  return t('notes.share.waiting', { name: inviter || t('notes.share.theOwner') });
}

/** The desktop's "Join with link…": a pasted link, or its bare fragment, goes to the address. */
export function JoinLinkDialog({ close }: { close: () => void }) {
  const t = useT();
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const hash = parseJoinLink(text);
  const invalid = text.trim() !== '' && !hash;
  return (
    <Modal open title={t('notes.desktop.joinTitle')} onClose={close} className="notes-dialog notes-w24">
      <form
        data-testid="join-link-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          if (!hash) return;
          close();
          location.hash = hash;
        }}
      >
        <label className="notes-join-link-label">
          {t('notes.desktop.joinLabel')}
          <input ref={input} type="text" data-testid="join-link-input" value={text} onChange={(e) => setText(e.target.value)} />
        </label>
        {invalid && <p className="notes-join-error">{t('notes.desktop.joinInvalid')}</p>}
        <div className="vk-buttons">
          <button type="button" className="vk-button" onClick={close}>
            {t('notes.cancel')}
          </button>
          <button type="submit" className="vk-button vk-primary notes-accent-button" disabled={!hash}>
            {t('notes.desktop.join')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
