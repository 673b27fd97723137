import { translate } from '../i18n';
import { exportFileName as fileName, type ExportFormat } from '../editor/files';

export { importKind, isOneNotePackage, type ImportKind } from '../editor/files';

// eslint-disable-next-line no-control-regex
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f]+/g;
const MAX_NAME = 120;

export function exportFileName(title: string, format: ExportFormat, section: boolean): string {
  return fileName(title, format, section, translate('notes.untitled'));
}

/** Cut like export names: a longer name fails the save on common file systems. */
export function backupFileName(name: string | null | undefined): string {
  const base = [...(name ?? '').replace(UNSAFE, '_').trim()].slice(0, MAX_NAME).join('').trim() || 'notebook';
  return `${base}.vnotes`;
}
