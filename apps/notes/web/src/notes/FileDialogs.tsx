import { useState } from 'react';
import { useT } from '../i18n';
import { IMPORT_ACCEPT, type ExportFormat, type ImportKind } from '../editor/files';
import { pickFiles } from '../editor/pageFiles';
import { Modal } from '../kit';
import './dialogs.css';

const KINDS: { kind: ImportKind; label: string; hint: string }[] = [
  { kind: 'oneNote', label: 'notes.import.oneNote', hint: 'notes.import.oneNoteHint' },
  { kind: 'markdown', label: 'notes.import.markdown', hint: 'notes.import.pagesHint' },
  { kind: 'html', label: 'notes.import.html', hint: 'notes.import.pagesHint' },
  { kind: 'docx', label: 'notes.import.docx', hint: 'notes.import.pagesHint' },
];

export interface ImportDialogProps {
  hasNotebook: boolean;
  onImport: (files: { name: string; bytes: Uint8Array }[]) => void;
  onClose: () => void;
  pick?: typeof pickFiles;
}

export function ImportDialog({ hasNotebook, onImport, onClose, pick = pickFiles }: ImportDialogProps) {
  const t = useT();
  const choose = async (kind: ImportKind) => {
    onClose();
    const files = await pick(IMPORT_ACCEPT[kind], true);
    if (!files.length) return;
    onImport(await Promise.all(files.map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) }))));
  };
  return (
    <Modal open title={t('notes.import.title')} testId="import-dialog" onClose={onClose} className="notes-dialog">
      <div className="notes-import-kinds">
        {KINDS.map((k) => (
          <button key={k.kind} type="button" data-testid={`import-${k.kind}`} disabled={k.kind !== 'oneNote' && !hasNotebook} onClick={() => void choose(k.kind)}>
            <strong>{t(k.label)}</strong>
            <span className="notes-import-hint">{t(k.hint)}</span>
          </button>
        ))}
      </div>
      <p className="notes-import-hint">{t('notes.import.dropHint')}</p>
      <div className="notes-dialog-buttons"><button type="button" onClick={onClose}>{t('notes.cancel')}</button></div>
    </Modal>
  );
}

export type ExportChoice = ExportFormat | 'pdf';

export interface ExportDialogProps {
  scope: 'page' | 'section';
  page: { id: string; title: string } | null;
  section: { id: string; title: string } | null;
  onExport: (scope: 'page' | 'section', format: ExportChoice) => void;
  onClose: () => void;
}

export function ExportDialog({ scope: asked, page, section, onExport, onClose }: ExportDialogProps) {
  const t = useT();
  const [scope, setScope] = useState<'page' | 'section'>(asked === 'page' && !page ? 'section' : asked);
  const [format, setFormat] = useState<ExportChoice>('md');
  const formats: [ExportChoice, string][] = [
    ['md', scope === 'section' ? 'notes.export.mdZip' : 'notes.export.md'],
    ['html', 'notes.export.html'], ['docx', 'notes.export.docx'], ['pdf', 'notes.export.pdf'],
  ];
  const target = scope === 'page' ? page : section;
  return (
    <Modal open title={t('notes.export.title')} testId="export-dialog" onClose={onClose} className="notes-dialog">
      <fieldset>
        <legend>{t('notes.export.what')}</legend>
        <label><input type="radio" name="export-scope" data-testid="export-scope-page" checked={scope === 'page'} disabled={!page} onChange={() => setScope('page')} /> {t('notes.export.thisPage', { title: page?.title || t('notes.untitled') })}</label>
        <label><input type="radio" name="export-scope" data-testid="export-scope-section" checked={scope === 'section'} disabled={!section} onChange={() => setScope('section')} /> {t('notes.export.thisSection', { title: section?.title || t('notes.untitledSection') })}</label>
      </fieldset>
      <fieldset>
        <legend>{t('notes.export.format')}</legend>
        {formats.map(([value, label]) => (
          <label key={value}><input type="radio" name="export-format" data-testid={`export-format-${value}`} checked={format === value} onChange={() => setFormat(value)} /> {t(label)}</label>
        ))}
      </fieldset>
      <div className="notes-dialog-buttons">
        <button type="button" onClick={onClose}>{t('notes.cancel')}</button>
        <button type="button" className="primary" data-testid="export-run" disabled={!target} onClick={() => { onClose(); onExport(scope, format); }}>{t('notes.export.run')}</button>
      </div>
    </Modal>
  );
}
