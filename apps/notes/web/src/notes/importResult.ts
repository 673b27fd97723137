// Texts of an import's result: counts and the conversions' warnings.
import type { Translate } from '../i18n';

export interface ConvertWarning {
  code: string;
  text?: string;
  params?: Record<string, unknown>;
  count?: number;
}

export interface ImportResult {
  files: { name: string; warnings: ConvertWarning[]; error?: string }[];
  notebooks: number;
  sections: number;
  pages: number;
  images: number;
  attachments: number;
  cancelled: boolean;
  open?: { kind: 'notebook' | 'section' | 'page'; [key: string]: unknown } | null;
}

/** A warning in the interface language; has(key) tells whether a catalog holds the key. */
export function convertWarningText(w: ConvertWarning, t: Translate, has: (key: string) => boolean): string {
  const count = typeof w.count === 'number' ? w.count : 1;
  const key = 'notes.convertWarning.' + w.code;
  if (has(key)) {
    const text = t(key, w.params ?? {});
    return count > 1 ? t('notes.convertWarning.count', { text, count }) : text;
  }
  const text = has('reader.' + w.code) ? t('reader.' + w.code, w.params ?? {}) : (w.text ?? w.code);
  return count > 1 ? `${text} (${count}×)` : text;
}

/** The counts line: pages always, the rest only when there are any. */
export function importCounts(r: ImportResult, t: Translate): string {
  const parts: string[] = [];
  if (r.notebooks) parts.push(t('notes.import.count.notebooks', { count: r.notebooks }));
  if (r.sections) parts.push(t('notes.import.count.sections', { count: r.sections }));
  parts.push(t('notes.import.count.pages', { count: r.pages }));
  if (r.images) parts.push(t('notes.import.count.images', { count: r.images }));
  if (r.attachments) parts.push(t('notes.import.count.files', { count: r.attachments }));
  return parts.join(' · ');
}

export const allFailed = (r: ImportResult) => r.files.length > 0 && r.files.every((f) => f.error);
