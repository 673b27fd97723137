import { useState, useSyncExternalStore } from 'react';
import { useT } from '../i18n';
import { Modal } from '../kit';
import { PersonAvatar, groupPeople, useNow, type PersonEntry } from '../presence';
import { canManage } from '../sync/engine';
import type { Role } from '../sync/crypto';
import type { ShareView } from '../sync/manager';
import { ShareNameForm } from './ShareNameForm';
import { notebookName, shareOf, type ShareControl } from './control';
import './share.css';

type LinkKind = 'edit' | 'read' | 'self';

export const INVITE_KINDS: { kind: LinkKind; label: string; role: Exclude<Role, 'owner'> }[] = [
  { kind: 'edit', label: 'notes.share.link.edit', role: 'edit' },
  { kind: 'read', label: 'notes.share.link.read', role: 'read' },
  { kind: 'self', label: 'notes.share.link.self', role: 'coOwner' },
];

export function useShareState(ctl: Pick<ShareControl, 'subscribe' | 'getState'>) {
  return useSyncExternalStore(ctl.subscribe, ctl.getState);
}

/** The "share" dialog: the name first, then turning sharing on, then invites, requests and members. */
export function ShareDialog({ ctl, close }: { ctl: ShareControl; close: () => void }) {
  const t = useT();
  const s = useShareState(ctl);
  const view = shareOf(s, s.notebook);
  let body: React.ReactNode;
  if (!s.profile?.name) {
    body = <ShareNameForm intro={t('notes.share.nameIntro')} initial="" save={(n) => ctl.setDisplayName(n)} />;
  } else if (!view) {
    body = <ShareOff ctl={ctl} disabled={!s.notebook} close={close} />;
  } else {
    body = <ShareOn ctl={ctl} view={view} close={close} />;
  }
  return (
    <Modal open title={t('notes.share.title', { name: notebookName(s, s.notebook) })} onClose={close} className="notes-dialog">
      <div className="notes-share-body" data-testid="share-dialog">
        {body}
      </div>
    </Modal>
  );
}

function ShareOff({ ctl, disabled, close }: { ctl: ShareControl; disabled: boolean; close: () => void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  return (
    <>
      <p>{t('notes.share.offIntro')}</p>
      <p className="notes-muted">{t('notes.share.privacy')}</p>
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={close}>
          {t('notes.close')}
        </button>
        <button
          type="button"
          className="vk-button vk-primary notes-accent-button"
          data-testid="share-on"
          disabled={busy || disabled}
          onClick={() => {
            setBusy(true);
            void ctl.shareNotebook().finally(() => setBusy(false));
          }}
        >
          {t('notes.share.turnOn')}
        </button>
      </div>
    </>
  );
}

function ShareOn({ ctl, view, close }: { ctl: ShareControl; view: ShareView; close: () => void }) {
  const t = useT();
  const manage = canManage(view.role);
  return (
    <>
      {manage && <ShareInvites ctl={ctl} localId={view.localId} />}
      {manage && view.joins.length > 0 && <ShareJoinRequests ctl={ctl} view={view} />}
      <ShareMembers ctl={ctl} view={view} />
      {view.role === 'owner' && <ShareStop ctl={ctl} />}
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={close}>
          {t('notes.close')}
        </button>
      </div>
    </>
  );
}

function ShareInvites({ ctl, localId }: { ctl: ShareControl; localId: string }) {
  const t = useT();
  const [links, setLinks] = useState<Partial<Record<LinkKind, string>>>({});
  const [copied, setCopied] = useState<LinkKind | null>(null);
  return (
    <section className="notes-share-section" data-testid="share-invites">
      <h3>{t('notes.share.invite')}</h3>
      <p className="notes-muted">{t('notes.share.inviteHint')}</p>
      {INVITE_KINDS.map(({ kind, label, role }) => {
        const link = links[kind];
        return (
          <div key={kind} className="notes-share-invite" data-testid={`invite-${kind}`}>
            <div className="notes-share-row">
              <span>{t(label)}</span>
              <button
                type="button"
                className="vk-button"
                data-testid={`invite-create-${kind}`}
                onClick={() =>
                  void ctl.createInvite(role, localId).then((made) => {
                    if (!made) return;
                    setLinks((l) => ({ ...l, [kind]: made }));
                    setCopied((c) => (c === kind ? null : c));
                  })
                }
              >
                {t(link ? 'notes.share.anotherLink' : 'notes.share.createLink')}
              </button>
            </div>
            {link && (
              <div className="notes-share-row">
                <input className="notes-share-link" readOnly value={link} data-testid={`invite-link-${kind}`} aria-label={t(label)} onFocus={(e) => e.currentTarget.select()} />
                <button
                  type="button"
                  className="vk-button"
                  data-testid={`invite-copy-${kind}`}
                  onClick={() =>
                    void Promise.resolve()
                      .then(() => navigator.clipboard.writeText(link))
                      .then(
                        () => setCopied(kind),
                        () => setCopied(null),
                      )
                  }
                >
                  {t(copied === kind ? 'notes.share.copied' : 'notes.share.copy')}
                </button>
              </div>
            )}
          </div>
        );
      })}
    </section>
  );
}

function ShareJoinRequests({ ctl, view }: { ctl: ShareControl; view: ShareView }) {
  const t = useT();
  return (
    <section className="notes-share-section" data-testid="share-joins">
      <h3>{t('notes.share.requests')}</h3>
      {view.joins.map((j) => (
        <div key={j.inviteId} className="notes-share-row">
          <span>
            {j.name || t('notes.share.someone')} <span className="notes-muted">({t(`notes.share.role.${j.role}`)})</span>
          </span>
          <span className="notes-share-actions">
            <button type="button" className="vk-button" onClick={() => void ctl.declineJoin(view.localId, j.inviteId)}>
              {t('notes.share.decline')}
            </button>
            <button type="button" className="vk-button vk-primary notes-accent-button" data-testid="share-admit" onClick={() => void ctl.admitJoin(view.localId, j.inviteId)}>
              {t('notes.share.admit')}
            </button>
          </span>
        </div>
      ))}
    </section>
  );
}

/** Whether the user may change this person's role or remove them. */
export function editableRow(mine: Role | null, person: PersonEntry): boolean {
  return canManage(mine) && !person.me && person.role !== 'owner' && !(mine === 'coOwner' && person.role === 'coOwner');
}

/** Owners and co-owners carry fewer than two names: losing one person's devices loses the notebook's management. */
export function needsCoOwnerHint(view: Pick<ShareView, 'role' | 'members'>): boolean {
  if (!canManage(view.role)) return false;
  const names = new Set(view.members.filter((m) => canManage(m.role)).map((m) => m.name));
  return names.size < 2;
}

function ShareMembers({ ctl, view }: { ctl: ShareControl; view: ShareView }) {
  const t = useT();
  const now = useNow();
  const [removing, setRemoving] = useState<PersonEntry | null>(null);
  const people = groupPeople(view, now);
  const roles: Role[] = view.role === 'owner' ? ['coOwner', 'edit', 'read'] : ['edit', 'read'];
  return (
    <section className="notes-share-section" data-testid="share-members">
      <h3>{t('notes.share.members')}</h3>
      <ul className="notes-share-members">
        {people.map((p) => {
          const name = p.name || t('notes.share.someone');
          return (
            <li key={p.me ? '\u0000me' : p.name} className="notes-share-member" data-testid="member" data-name={p.name}>
              <PersonAvatar name={p.name} color={p.color} online={p.online} title={t(p.online ? 'notes.share.online' : 'notes.share.notOnline')} />
              <span className="notes-share-member-name">
                {name}
                {p.me && <span className="notes-muted"> ({t('notes.share.you')})</span>}{' '}
                <small className="notes-muted">{t('notes.share.devices', { count: p.devices.length })}</small>
              </span>
              {editableRow(view.role, p) ? (
                <span className="notes-share-actions">
                  <select
                    data-testid="member-role"
                    aria-label={t('notes.share.roleOf', { name })}
                    value={p.role}
                    onChange={(e) => {
                      const role = e.target.value;
                      for (const d of p.devices) void ctl.setMemberRole(view.localId, d.device, role);
                    }}
                  >
                    {roles.map((r) => (
                      <option key={r} value={r}>
                        {t(`notes.share.role.${r}`)}
                      </option>
                    ))}
                  </select>
                  <button type="button" className="vk-button" data-testid="member-remove" onClick={() => setRemoving(p)}>
                    {t('notes.share.remove')}
                  </button>
                </span>
              ) : (
                <span className="notes-muted" data-testid="member-role-label">
                  {t(`notes.share.role.${p.role}`)}
                </span>
              )}
            </li>
          );
        })}
      </ul>
      {removing && (
        <ConfirmBox
          testId="member-remove-confirm"
          okTestId="member-remove-ok"
          message={t('notes.share.removeExplain', { name: removing.name || t('notes.share.someone') })}
          confirm={t('notes.share.remove')}
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            for (const d of removing.devices) void ctl.removeMember(view.localId, d.device);
            setRemoving(null);
          }}
        />
      )}
      {needsCoOwnerHint(view) && (
        <p className="notes-muted" data-testid="share-coowner-hint">
          {t('notes.share.coOwnerHint')}
        </p>
      )}
    </section>
  );
}

function ShareStop({ ctl }: { ctl: ShareControl }) {
  const t = useT();
  const [confirm, setConfirm] = useState(false);
  if (!confirm)
    return (
      <section className="notes-share-section notes-share-row">
        <span className="notes-muted">{t('notes.share.stopHint')}</span>
        <button type="button" className="vk-button" data-testid="share-stop" onClick={() => setConfirm(true)}>
          {t('notes.share.stop')}
        </button>
      </section>
    );
  return (
    <ConfirmBox
      message={t('notes.share.stopConfirm')}
      confirm={t('notes.share.stop')}
      okTestId="share-stop-confirm"
      onCancel={() => setConfirm(false)}
      onConfirm={() => {
        setConfirm(false);
        void ctl.stopSharing();
      }}
    />
  );
}

/** A question inside the dialog with Cancel and a red confirmation. */
function ConfirmBox({ message, confirm, testId, okTestId, onCancel, onConfirm }: { message: string; confirm: string; testId?: string; okTestId: string; onCancel: () => void; onConfirm: () => void }) {
  const t = useT();
  return (
    <div className="notes-share-section notes-share-confirm notes-share-danger" data-testid={testId}>
      <p>{message}</p>
      <div className="vk-buttons">
        <button type="button" className="vk-button" onClick={onCancel}>
          {t('notes.cancel')}
        </button>
        <button type="button" className="vk-button notes-danger-button" data-testid={okTestId} onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </div>
  );
}
