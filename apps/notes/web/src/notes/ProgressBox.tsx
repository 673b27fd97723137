import { useT } from '../i18n';
import './dialogs.css';

export interface Busy {
  label: string;
  done: number;
  total: number;
  cancellable: boolean;
}

export function ProgressBox({ busy, onCancel }: { busy: Busy; onCancel?: () => void }) {
  const t = useT();
  const pct = busy.total > 0 ? Math.max(Math.round((busy.done / busy.total) * 100), 4) : null;
  return (
    <div className="notes-busy" role="status" aria-live="polite" data-testid="notes-busy">
      <div className="notes-busy-row">
        <span className="notes-busy-label">{busy.label}</span>
        {busy.cancellable && onCancel && <button type="button" data-testid="notes-busy-cancel" onClick={onCancel}>{t('notes.cancel')}</button>}
      </div>
      <div className={pct === null ? 'notes-busy-bar indeterminate' : 'notes-busy-bar'}>
        <div className="notes-busy-fill" style={pct === null ? undefined : { width: `${pct}%` }} />
      </div>
    </div>
  );
}
