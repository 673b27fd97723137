import { useT } from '../i18n';
import type { JoinRecord } from '../sync/crypto';
import './share.css';

/** A join request waiting for this device's decision, with the notebook it is for. */
export interface PendingJoin {
  localId: string;
  join: JoinRecord;
}

/** The join requests as notes at the bottom right; each disappears once decided. */
export function JoinToasts({
  requests,
  notebookName,
  admit,
  decline,
}: {
  requests: PendingJoin[];
  /** The name of the open notebook of that id, or nothing. */
  notebookName: (localId: string) => string | undefined;
  admit: (localId: string, inviteId: string) => void;
  decline: (localId: string, inviteId: string) => void;
}) {
  const t = useT();
  if (requests.length === 0) return null;
  return (
    <div className="notes-join-toasts" data-testid="join-toasts">
      {requests.map(({ localId, join }) => (
        <div key={`${localId}:${join.inviteId}`} className="notes-join-toast" role="alert" data-testid="join-toast">
          <p>
            {t('notes.share.wantsToJoin', { name: join.name || t('notes.share.someone'), notebook: notebookName(localId) ?? '' })}{' '}
            <span className="notes-join-role">({t(`notes.share.role.${join.role}`)})</span>
          </p>
          <div className="notes-join-actions">
            <button type="button" data-testid="join-decline" onClick={() => decline(localId, join.inviteId)}>
              {t('notes.share.decline')}
            </button>
            <button type="button" className="notes-join-admit" data-testid="join-admit" onClick={() => admit(localId, join.inviteId)}>
              {t('notes.share.admit')}
            </button>
          </div>
        </div>
      ))}
    </div>
  );
}
