// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { pdfBusy, type PrintDoc } from '../../src/kit';
import { exportPdf, printDoc, printOrExport, PRINT_ROOT_ID, sliceBlock } from '../../src/notes';

const doc: PrintDoc = { widthIn: 210 / 25.4, heightIn: 297 / 25.4, css: '.x{}', pages: ['<p>one</p>', '<p>two</p>'] };
const root = () => document.getElementById(PRINT_ROOT_ID);

describe('printing and PDF export', () => {
  it('exportPdf holds the busy flag and the root while writing, and clears both after a failure', async () => {
    const seen: unknown[] = [];
    const backend = {
      kind: 'shell',
      capabilities: { pdf: true },
      print: vi.fn(async () => {}),
      exportPdf: vi.fn(async (_name: string, paper: unknown) => {
        seen.push(pdfBusy.get(), root()?.querySelectorAll('.vk-print-page').length, paper);
        throw new Error('disk full');
      }),
    };
    await expect(printOrExport(doc, 'Notes.pdf', backend)).rejects.toThrow('Could not create the PDF: disk full');
    expect(seen).toEqual([true, 2, { widthMm: 210, heightMm: 297, landscape: false }]);
    expect(pdfBusy.get()).toBe(false);
    expect(root()).toBeNull();
    expect(backend.print).not.toHaveBeenCalled();
  });

  it.each([
    ['an empty document', { ...doc, pages: [] }, { kind: 'wasm', capabilities: { pdf: true }, print: async () => {}, exportPdf: async () => 'x' }, 'Nothing to print'],
    ['a back end without PDF', doc, { kind: 'wasm', capabilities: { pdf: false }, print: async () => {} }, 'Could not create the PDF: unsupported'],
  ])('exportPdf of %s fails', async (_what, d, backend, message) => {
    await expect(exportPdf(d, 'a.pdf', backend)).rejects.toThrow(message);
    expect(pdfBusy.get()).toBe(false);
  });

  it('without silent PDF prints through the dialog, keeping one root; the browser removes it at once', async () => {
    vi.useFakeTimers();
    const print = vi.fn(async () => {
      expect(document.querySelectorAll(`#${PRINT_ROOT_ID}`)).toHaveLength(1);
      expect(root()?.getAttribute('aria-hidden')).toBe('true');
    });
    const done = printOrExport(doc, 'a.pdf', { kind: 'wasm', capabilities: { pdf: false }, print });
    await vi.advanceTimersByTimeAsync(0);
    window.dispatchEvent(new Event('afterprint'));
    await done;
    expect(print).toHaveBeenCalledWith({ widthMm: 210, heightMm: 297, landscape: false });
    expect(root()).toBeNull();
    // On the desktop the root stays a minute for the print dialog.
    const shell = printDoc(doc, { kind: 'shell', capabilities: { pdf: false }, print: async () => {} });
    await vi.advanceTimersByTimeAsync(1500);
    await shell;
    expect(root()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(root()).toBeNull();
    vi.useRealTimers();
  });
});

describe('slicing a block taller than a sheet', () => {
  it.each([
    // height, cut points, sheet height → slices
    [250, [20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 250], 100, [[0, 100], [100, 200], [200, 250]]],
    [250, [30, 90, 130, 190, 250], 100, [[0, 90], [90, 190], [190, 250]]],
    // No cut in the lower half of a window: the slice is cut at the window's edge.
    [250, [10, 40, 240], 100, [[0, 100], [100, 200], [200, 250]]],
    [80, [40, 80], 100, [[0, 80]]],
  ])('%i px cut at %j into windows of %i px', (height, cuts, h, want) => {
    expect(sliceBlock(height, cuts, h)).toEqual(want);
  });
});
