import { useDialog } from '../notes';
import { formatDate, useT } from '../i18n';
import type { NotesController, TreeNode } from '../controller';
import { useController } from './useController';

interface RecycleEntry {
  node: Pick<TreeNode, 'id' | 'kind' | 'title'>;
  deleted: number;
  parentDeleted?: boolean;
}

const UNTITLED = { page: 'notes.untitled', section: 'notes.untitledSection', group: 'notes.untitledSection' } as const;

export function RecycleBin({ ctl }: { ctl: NotesController }) {
  const t = useT();
  const s = useController(ctl);
  const open = useDialog();
  const entries = s.recycle as RecycleEntry[];
  return (
    <div className="notes-main notes-side-view" data-testid="recycle-bin">
      <div className="notes-view-head">
        <h1>{t('notes.recycleBin')}</h1>
        <button
          type="button"
          data-testid="empty-recycle-bin"
          disabled={entries.length === 0}
          onClick={() => open({ kind: 'confirm', title: t('notes.recycle.empty'), message: t('notes.recycle.emptyConfirm'), confirm: t('notes.recycle.deleteForever'), onConfirm: () => void ctl.emptyRecycleBin() })}
        >
          {t('notes.recycle.empty')}
        </button>
        <button type="button" onClick={() => void ctl.showRecycleBin(false)}>
          {t('notes.close')}
        </button>
      </div>
      <p className="notes-muted">{t('notes.recycle.note')}</p>
      {entries.length === 0 && <p data-testid="recycle-empty">{t('notes.recycle.none')}</p>}
      <ul className="notes-recycle-list">
        {entries.map((e) => {
          const name = e.node.title || t(UNTITLED[e.node.kind]);
          const here = !!e.parentDeleted;
          const blocked = here && (e.node.kind !== 'page' || !s.section);
          return (
            <li key={e.node.id} data-testid="recycle-entry" className="notes-recycle-entry">
              <div>
                <div className="notes-recycle-title">{name}</div>
                <div className="notes-muted notes-small">
                  {t(`notes.kind.${e.node.kind}`)} · {t('notes.recycle.deletedAt', { when: formatDate(e.deleted, { dateStyle: 'medium', timeStyle: 'short' }) })}
                </div>
              </div>
              <button type="button" disabled={blocked} title={here ? t('notes.recycle.restoreHere') : undefined} onClick={() => void ctl.restore(e.node.id, here ? (s.section ?? undefined) : undefined)}>
                {t('notes.recycle.restore')}
              </button>
              <button
                type="button"
                data-testid="purge-entry"
                onClick={() =>
                  open({ kind: 'confirm', title: t('notes.recycle.deleteForever'), message: t('notes.recycle.purgeConfirm', { name: e.node.title || t('notes.untitled') }), confirm: t('notes.recycle.deleteForever'), onConfirm: () => void ctl.purgeNode(e.node.id) })
                }
              >
                {t('notes.recycle.deleteForever')}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
