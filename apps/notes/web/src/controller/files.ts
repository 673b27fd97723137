import { translate } from '../i18n';

export type ImportKind = 'oneNote' | 'markdown' | 'html' | 'docx';

const KINDS: Record<string, ImportKind> = { one: 'oneNote', onepkg: 'oneNote', md: 'markdown', markdown: 'markdown', html: 'html', htm: 'html', docx: 'docx' };

export function importKind(name: string): ImportKind | null {
  const m = /\.([a-z0-9]+)$/i.exec(name.trim());
  return m ? (KINDS[m[1].toLowerCase()] ?? null) : null;
}

/** A cabinet archive: a whole OneNote notebook. */
export function isOneNotePackage(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x4d && bytes[1] === 0x53 && bytes[2] === 0x43 && bytes[3] === 0x46;
}

// eslint-disable-next-line no-control-regex
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f]+/g;
const MAX_NAME = 120;

function safeName(title: string): string {
  return title.replace(UNSAFE, '_').trim();
}

export function exportFileName(title: string, format: 'md' | 'html' | 'docx', section: boolean): string {
  const base = [...safeName(title)].slice(0, MAX_NAME).join('').trim() || translate('notes.untitled');
  const ext = format === 'md' ? (section ? 'zip' : 'md') : format;
  return `${base}.${ext}`;
}

/** Cut like export names: a longer name fails the save on common file systems. */
export function backupFileName(name: string | null | undefined): string {
  const base = [...safeName(name ?? '')].slice(0, MAX_NAME).join('').trim() || 'notebook';
  return `${base}.vnotes`;
}
