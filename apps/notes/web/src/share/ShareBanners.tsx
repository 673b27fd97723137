import { useT } from '../i18n';
import { useDialog } from '../notes/DialogHost';
import { shareOf, type ShareControl } from './control';
import { useShareState } from './ShareDialog';
import './share.css';

/** The selected notebook's sharing strip: removed, stopped or read only, at most one. */
export function ShareBanners({ ctl }: { ctl: ShareControl }) {
  const t = useT();
  const s = useShareState(ctl);
  const nb = s.notebook;
  if (!nb) return null;
  const view = shareOf(s, nb);
  const notice = s.shareNotice[nb];
  if (notice === 'removed' || view?.phase === 'removed')
    return (
      <div className="notes-share-banner" data-tone="red" role="status" data-testid="removed-banner">
        {t('notes.share.removedBanner')}
      </div>
    );
  if (notice === 'stopped')
    return (
      <div className="notes-share-banner" data-tone="amber" role="status" data-testid="stopped-banner">
        <span>{t('notes.share.stoppedBanner')}</span>
        <button type="button" className="vk-button" onClick={() => ctl.dismissShareNotice(nb)}>
          {t('cmd.dismiss')}
        </button>
      </div>
    );
  if (view?.role === 'read')
    return (
      <div className="notes-share-banner" data-tone="muted" role="status" data-testid="readonly-banner">
        {t('notes.share.readOnlyBanner')}
      </div>
    );
  return null;
}

/** The ribbon's "Share" button: filled until the notebook is shared. */
export function ShareButton({ ctl }: { ctl: ShareControl }) {
  const t = useT();
  const s = useShareState(ctl);
  const open = useDialog();
  if (!s.notebook || !ctl.sharingAvailable()) return null;
  const shared = !!shareOf(s, s.notebook);
  return (
    <button type="button" className="notes-share-button" data-shared={shared ? 'true' : 'false'} data-testid="share-button" onClick={() => open({ kind: 'share' })}>
      <svg width="16" height="16" viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d="M14.5 6.5a2 2 0 1 0 0-.01M5.5 10a2 2 0 1 0 0 .01M14.5 13.5a2 2 0 1 0 0 .01M7.3 9l5.4-2.6M7.3 11l5.4 2.6" />
      </svg>
      {t('notes.share.button')}
    </button>
  );
}
