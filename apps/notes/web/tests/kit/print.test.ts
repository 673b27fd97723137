import { describe, expect, it } from 'vitest';
import { applyRange, paperInches, parseRange, pdfFileName, pdfPaper, previewZoom, sheetCss, standaloneHtml, type PrintDoc } from '../../src/kit/print/sheets';

const big = '9'.repeat(400);

describe('parseRange', () => {
  it.each([
    ['', 5, [1, 2, 3, 4, 5]],
    ['  ', 3, [1, 2, 3]],
    ['2-', 5, [2, 3, 4, 5]],
    ['-3', 5, [1, 2, 3]],
    ['4', 5, [4]],
    ['1-3,5', 5, [1, 2, 3, 5]],
    ['5; 1 - 2 ,, 2', 5, [1, 2, 5]],
    ['3-9', 5, [3, 4, 5]],
    [`2-${big}`, 4, [2, 3, 4]],
    [`${'0'.repeat(399)}2`, 4, [2]],
  ])('%j of %i sheets → %j', (text, count, pages) => {
    expect(parseRange(text, count)).toEqual({ pages });
  });

  it.each([
    ['3-1', 5, '"3-1" is not a valid range'],
    ['0', 5, '"0" is not a valid range'],
    ['1 2', 5, '"1 2" is not a page or a range'],
    ['-', 5, '"-" is not a page or a range'],
    ['a', 5, '"a" is not a page or a range'],
    ['7', 5, 'The document has 5 pages'],
    ['2', 1, 'The document has 1 page'],
    [big, 5, 'The document has 5 pages'],
    [`${big}9-${big}`, 5, `"${big}9-${big}" is not a valid range`],
    ['', 0, 'Nothing to print'],
    ['1', 0, 'Nothing to print'],
  ])('%j of %i sheets is refused: %s', (text, count, error) => {
    expect(parseRange(text, count)).toEqual({ error });
  });
});

const doc: PrintDoc = { widthIn: 8.5, heightIn: 11, css: '', pages: ['a', 'b', 'c', 'd', 'e'] };

describe('the sheet functions', () => {
  it('applyRange keeps the chosen sheets in order, none on an error', () => {
    expect(applyRange(doc, '4,2-3').pages).toEqual(['b', 'c', 'd']);
    expect(applyRange(doc, '3-1').pages).toEqual([]);
    expect(applyRange(doc, '').pages).toEqual(doc.pages);
  });

  it.each([
    ['A4', 'portrait', { widthMm: 210, heightMm: 297, landscape: false }],
    ['A4', 'landscape', { widthMm: 297, heightMm: 210, landscape: true }],
    ['Letter', 'portrait', { widthMm: 215.9, heightMm: 279.4, landscape: false }],
    ['Legal', 'landscape', { widthMm: 355.6, heightMm: 215.9, landscape: true }],
    ['A3', 'portrait', { widthMm: 297, heightMm: 420, landscape: false }],
  ] as const)('%s %s is sent as %j', (paper, orientation, want) => {
    const { w, h } = paperInches(paper, orientation);
    expect(pdfPaper({ widthIn: w, heightIn: h })).toEqual(want);
  });

  it('sheetCss sizes the page and each sheet in inches to 3 decimals', () => {
    const { w, h } = paperInches('A4', 'portrait');
    const css = sheetCss({ widthIn: w, heightIn: h });
    expect(css).toContain('@page { size: 8.268in 11.693in; margin: 0; }');
    expect(css).toMatch(/\.vk-print-page \{[^}]*width: 8\.268in; height: 11\.693in; overflow: hidden/);
    expect(css).toMatch(/\.vk-print-page:last-child \{[^}]*break-after: auto/);
  });

  it('standaloneHtml wraps each sheet with its number and adds the preview style only for the preview', () => {
    const html = standaloneHtml({ ...doc, pages: ['<p>x</p>', '<p>y</p>'], head: '<title>t</title>' }, { preview: true });
    expect(html).toContain('<div class="vk-print-page" data-page="2"><p>y</p></div>');
    expect(html).toContain('<title>t</title>');
    expect(html).toContain('.vk-preview-off { display: none; }');
    expect(standaloneHtml(doc)).not.toContain('vk-preview-off');
  });

  it.each([
    [1000, 2000, (1000 - 40) / (8.5 * 96)],
    [2000, 1100, (1100 - 40) / (11 * 96)],
    [10_000, 100_000, 1.5],
    [50, 50, 0.05],
    [40, 900, 1],
    [0, 0, 1],
  ])('preview zoom in a %i × %i box is %f', (w, h, want) => {
    expect(previewZoom(doc, w, h)).toBeCloseTo(want, 6);
  });

  it.each([
    ['Meeting notes', 'Meeting notes.pdf'],
    ['• Draft •', 'Draft.pdf'],
    ['report.docx', 'report.pdf'],
    ['notes.v2.backup', 'notes.v2.backup.pdf'],
    ['plan.v2.md', 'plan.v2.pdf'],
    ['  ', 'Untitled.pdf'],
    ['.txt', 'Untitled.pdf'],
  ])('the PDF name of %j is %j', (title, want) => {
    expect(pdfFileName(title)).toBe(want);
  });
});
