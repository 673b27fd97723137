import { useT } from '../i18n';
import { allFailed, convertWarningText, importCounts, type ImportResult } from './importResult';
import { Modal } from '../kit';
import './dialogs.css';

export interface ImportResultDialogProps {
  result: ImportResult;
  has: (key: string) => boolean;
  onClose: () => void;
  onOpen?: () => void;
}

export function ImportResultDialog({ result, has, onClose, onOpen }: ImportResultDialogProps) {
  const t = useT();
  const failed = allFailed(result);
  const noted = result.files.filter((f) => f.error || f.warnings.length);
  const openKey = result.open ? ({ notebook: 'notes.import.openNotebook', section: 'notes.import.openSection', page: 'notes.import.openPage' } as const)[result.open.kind] : null;
  return (
    <Modal open title={t(failed ? 'notes.import.failedTitle' : 'notes.import.doneTitle')} testId="import-result" onClose={onClose} className="notes-dialog">
      {!failed && <p data-testid="import-counts">{importCounts(result, t)}</p>}
      {result.cancelled && <p data-testid="import-cancelled">{t('notes.import.cancelled')}</p>}
      {noted.length > 0 && (
        <div className="notes-import-warnings" data-testid="import-warnings">
          {noted.map((f, i) => (
            <details key={`${f.name}:${i}`} open={noted.length === 1 || !!f.error}>
              <summary>
                {f.name}
                {!f.error && ` — ${t('notes.import.warnings', { count: f.warnings.reduce((n, w) => n + (typeof w.count === 'number' ? w.count : 1), 0) })}`}
              </summary>
              {f.error && <p className="notes-import-error" data-testid="import-error">{f.error}</p>}
              <ul>{f.warnings.map((w, k) => <li key={k}>{convertWarningText(w, t, has)}</li>)}</ul>
            </details>
          ))}
        </div>
      )}
      <div className="notes-dialog-buttons">
        <button type="button" data-testid="import-close" onClick={onClose}>{t('notes.close')}</button>
        {openKey && onOpen && <button type="button" className="primary" data-testid="import-open" onClick={onOpen}>{t(openKey)}</button>}
      </div>
    </Modal>
  );
}
