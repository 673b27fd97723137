import { useT } from '../i18n';
import type { Phase } from '../sync/engine';
import { syncErrorText } from './syncText';
import './share.css';

type Dot = 'green' | 'amber' | 'grey' | 'red';

const PHASES: Partial<Record<Phase, [string, Dot]>> = {
  synced: ['notes.sync.synced', 'green'],
  syncing: ['notes.sync.syncing', 'amber'],
  connecting: ['notes.sync.syncing', 'amber'],
  offline: ['notes.sync.offline', 'grey'],
  waiting: ['notes.sync.waiting', 'amber'],
  removed: ['notes.sync.removed', 'red'],
  stopped: ['notes.sync.stopped', 'amber'],
};

/** The selected notebook's sync state in the status bar; nothing when it is not shared. */
export function SyncStateIndicator({ view }: { view: { phase: string; error: string | null } | null | undefined }) {
  const t = useT();
  if (!view) return null;
  const known = PHASES[view.phase as Phase];
  const [text, dot]: [string, Dot] = known
    ? [t(known[0]), known[1]]
    : [t('notes.sync.error', { reason: syncErrorText(view.error) }), view.phase === 'error' ? 'red' : 'amber'];
  return (
    <span className="notes-sync-state" data-testid="sync-state" data-state={view.phase}>
      <span className="notes-sync-dot" data-dot={dot} aria-hidden="true" />
      {text}
    </span>
  );
}
