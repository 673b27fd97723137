// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { exportCurrentPdf, pdfName, printSettings, type PrintSource } from '../../src/notes';

const source = (current: { title: string; sectionTitle: string } | null, entries = vi.fn(async () => [])): PrintSource & { showError: ReturnType<typeof vi.fn> } => ({
  current: () => current,
  entries,
  showError: vi.fn(),
  subscribe: () => () => {},
});

describe('the PDF file name', () => {
  it.each([
    [{ title: 'Meeting notes', sectionTitle: 'Work' }, 'page', 'Meeting notes.pdf'],
    [{ title: 'Meeting notes', sectionTitle: 'Work' }, 'section', 'Work.pdf'],
    [{ title: '', sectionTitle: '' }, 'page', 'Untitled page.pdf'],
    [{ title: '• Plan.docx •', sectionTitle: '' }, 'page', 'Plan.pdf'],
    [{ title: '   •   ', sectionTitle: '' }, 'page', 'Untitled.pdf'],
    [null, 'page', 'Untitled page.pdf'],
  ] as const)('%j with %s is %s', (current, what, want) => {
    expect(pdfName(source(current), what)).toBe(want);
  });
});

describe('exportCurrentPdf', () => {
  it('keeps what it was given and shows a failure instead of throwing', async () => {
    const s = source({ title: 'A', sectionTitle: 'S' });
    const backend = { kind: 'wasm', capabilities: { pdf: false }, print: vi.fn(async () => {}) };
    await exportCurrentPdf(s, backend, 'section');
    expect(printSettings.get().what).toBe('section');
    expect(s.entries).toHaveBeenCalledWith('section');
    expect(s.showError).toHaveBeenCalledWith('Nothing to print');
    expect(backend.print).not.toHaveBeenCalled();
  });
});
