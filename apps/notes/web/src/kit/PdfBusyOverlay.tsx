import { useSyncExternalStore } from 'react';
import { useT } from '../i18n';
import { pdfBusy } from './pdfBusy';

export function PdfBusyOverlay() {
  const t = useT();
  const busy = useSyncExternalStore(pdfBusy.subscribe, pdfBusy.get, () => false);
  if (!busy) return null;
  return (
    <div className="vk-pdf-busy">
      <div className="vk-pdf-busy-box" role="status" aria-live="polite" data-testid="pdf-busy">
        <span className="vk-spinner" aria-hidden="true" />
        {t('pdf.creating')}
      </div>
    </div>
  );
}
