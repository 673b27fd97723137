import { translate } from '../../i18n';

/** Sheets of fixed size (inches; 96 CSS px per inch), one HTML fragment each. */
export interface PrintDoc {
  widthIn: number;
  heightIn: number;
  css: string;
  pages: string[];
  head?: string;
}

export type Paper = 'A4' | 'Letter' | 'Legal' | 'A3';
export type Orientation = 'portrait' | 'landscape';

const PAPERS: Record<Paper, [number, number]> = {
  A4: [210 / 25.4, 297 / 25.4],
  Letter: [8.5, 11],
  Legal: [8.5, 14],
  A3: [297 / 25.4, 420 / 25.4],
};
export const PAPER_KEYS = Object.keys(PAPERS) as Paper[];

export function paperInches(paper: Paper, orientation: Orientation): { w: number; h: number } {
  const [w, h] = PAPERS[paper] ?? PAPERS.A4;
  return orientation === 'landscape' ? { w: h, h: w } : { w, h };
}

export interface PdfPaper {
  widthMm: number;
  heightMm: number;
  landscape: boolean;
}

const mm = (inches: number) => Math.round(inches * 25.4 * 100) / 100;

export function pdfPaper(doc: Pick<PrintDoc, 'widthIn' | 'heightIn'>): PdfPaper {
  return { widthMm: mm(doc.widthIn), heightMm: mm(doc.heightIn), landscape: doc.widthIn > doc.heightIn };
}

export type RangeResult = { pages: number[] } | { error: string };

const RANGE_PART = /^(\d*)\s*(-?)\s*(\d*)$/;

/** "1-3,5" → sheet numbers within 1..count, sorted, or the error to show. */
export function parseRange(text: string, count: number): RangeResult {
  const all = () => Array.from({ length: count }, (_, i) => i + 1);
  const none = (): RangeResult => (count === 0 ? { error: translate('print.nothing') } : { error: translate('print.range.pages', { count }) });
  if (text.trim() === '') return count === 0 ? none() : { pages: all() };
  const chosen = new Set<number>();
  const n = BigInt(count);
  for (const raw of text.split(/[,;]/)) {
    const part = raw.trim();
    if (part === '') continue;
    const m = RANGE_PART.exec(part);
    if (!m || (m[1] === '' && m[3] === '') || (m[3] !== '' && m[2] === '')) return { error: translate('print.range.notPage', { part }) };
    // Numbers of any length: a 400-digit one is valid, and past every sheet.
    const first = m[1] === '' ? 1n : BigInt(m[1]);
    const last = m[2] === '' ? first : m[3] === '' ? n : BigInt(m[3]);
    if (first < 1n || last < first) return { error: translate('print.range.invalid', { part }) };
    const end = last < n ? last : n;
    for (let p = first; p <= end; p++) chosen.add(Number(p));
  }
  if (chosen.size === 0) return none();
  return { pages: [...chosen].sort((a, b) => a - b) };
}

export function applyRange(doc: PrintDoc, range: string): PrintDoc {
  const r = parseRange(range, doc.pages.length);
  return { ...doc, pages: 'error' in r ? [] : r.pages.map((p) => doc.pages[p - 1]) };
}

const in3 = (x: number) => `${Math.round(x * 1000) / 1000}in`;

export function sheetCss(doc: Pick<PrintDoc, 'widthIn' | 'heightIn'>): string {
  const w = in3(doc.widthIn);
  const h = in3(doc.heightIn);
  return `@page { size: ${w} ${h}; margin: 0; }
.vk-print-page { position: relative; box-sizing: border-box; width: ${w}; height: ${h}; overflow: hidden; background: #fff; color: #000; break-after: page; page-break-after: always; break-inside: avoid; page-break-inside: avoid; }
.vk-print-page:last-child { break-after: auto; page-break-after: auto; }`;
}

export function sheetHtml(html: string, index: number): string {
  return `<div class="vk-print-page" data-page="${index + 1}">${html}</div>`;
}

const PREVIEW_CSS = `@media screen {
html { background: #d4d4d4; overflow: hidden; }
body { background: transparent; box-sizing: border-box; padding: 16px; display: flex; flex-direction: column; align-items: center; gap: 16px; }
.vk-print-page { box-shadow: 0 1px 4px rgba(0,0,0,.35); flex: none; }
.vk-print-page.vk-preview-off { display: none; }
}`;

export function standaloneHtml(doc: PrintDoc, { preview = false }: { preview?: boolean } = {}): string {
  return `<!doctype html><html><head><meta charset="utf-8">${doc.head ?? ''}<style>
html, body { margin: 0; padding: 0; background: #fff; }
@media print { html, body { height: auto; overflow: visible; } }
${doc.css}
${sheetCss(doc)}
${preview ? PREVIEW_CSS : ''}
</style></head><body>${doc.pages.map(sheetHtml).join('')}</body></html>`;
}

/** The preview's zoom for a sheet in a box of w × h pixels (40 px kept free each way). */
export function previewZoom(sheet: { widthIn: number; heightIn: number }, boxW: number, boxH: number): number {
  const W = boxW - 40;
  const H = boxH - 40;
  if (W <= 0 || H <= 0) return 1;
  return Math.max(0.05, Math.min(1.5, W / (sheet.widthIn * 96), H / (sheet.heightIn * 96)));
}

/** A PDF file name from a title: bullets and an extension go, "Untitled" when nothing is left. */
export function pdfFileName(title: string): string {
  let t = title.replace(/^\s*•\s*/, '').replace(/\s*•\s*$/, '').trim();
  t = t.replace(/\.[A-Za-z0-9]{1,5}$/, '').trim();
  return `${t || translate('doc.untitled')}.pdf`;
}
