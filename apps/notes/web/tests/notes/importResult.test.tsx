// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { ImportResultDialog } from '../../src/notes/ImportResultDialog';
import { ProgressBox } from '../../src/notes/ProgressBox';
import { convertWarningText, type ImportResult } from '../../src/notes/importResult';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const t = (key: string, p: Record<string, unknown> = {}) => {
  const texts: Record<string, string> = { 'notes.convertWarning.notes.html.removed': 'Scripts were removed', 'notes.convertWarning.count': '{text} ({count}×)', 'reader.bad': 'Reader text' };
  return (texts[key] ?? key).replace(/\{(\w+)\}/g, (_m, k) => String(p[k]));
};
const has = (k: string) => k === 'notes.convertWarning.notes.html.removed' || k === 'reader.bad';

async function render(node: React.ReactNode): Promise<HTMLElement> {
  const el = document.createElement('div');
  await act(async () => createRoot(el).render(node));
  return el;
}

describe('the import result', () => {
  it('words warnings from the catalog, the reader or their own text', () => {
    const cases: [Parameters<typeof convertWarningText>[0], string][] = [
      [{ code: 'notes.html.removed', count: 3 }, 'Scripts were removed (3×)'],
      [{ code: 'notes.html.removed' }, 'Scripts were removed'],
      [{ code: 'bad', count: 2 }, 'Reader text (2×)'],
      [{ code: 'other', text: 'Own text', count: 1 }, 'Own text'],
      [{ code: 'other', text: 'Own text', count: 4 }, 'Own text (4×)'],
    ];
    for (const [w, want] of cases) expect(convertWarningText(w, t, has)).toBe(want);
  });

  it('shows counts, warnings per file and the open button', async () => {
    const result: ImportResult = {
      files: [{ name: 'a.html', warnings: [{ code: 'notes.html.removed', count: 2 }] }, { name: 'b.docx', warnings: [], error: 'broken' }],
      notebooks: 0, sections: 1, pages: 3, images: 2, attachments: 0, cancelled: true, open: { kind: 'section' },
    };
    const el = await render(<ImportResultDialog result={result} has={() => false} onClose={() => {}} onOpen={() => {}} />);
    expect(el.querySelector('h2')!.textContent).toBe('Import finished');
    expect(el.querySelector('[data-testid="import-counts"]')!.textContent).toBe('1 section · 3 pages · 2 pictures');
    expect(el.querySelector('[data-testid="import-cancelled"]')).not.toBeNull();
    const entries = el.querySelectorAll('details');
    expect([...entries].map((d) => d.open)).toEqual([false, true]);
    expect(entries[0].querySelector('summary')!.textContent).toBe('a.html — 2 notes');
    expect(el.querySelector('[data-testid="import-error"]')!.textContent).toBe('broken');
    expect(el.querySelector('[data-testid="import-open"]')!.textContent).toBe('Open imported section');
    const failed = await render(<ImportResultDialog result={{ ...result, files: [result.files[1]], cancelled: false, open: null }} has={() => false} onClose={() => {}} />);
    expect(failed.querySelector('h2')!.textContent).toBe('Import failed');
    expect(failed.querySelector('[data-testid="import-counts"]')).toBeNull();
  });

  it('fills the progress bar, at least a little', async () => {
    const cases: [number, number, string | null][] = [[1, 100, '4%'], [1, 2, '50%'], [0, 0, null]];
    for (const [done, total, width] of cases) {
      const el = await render(<ProgressBox busy={{ label: 'Importing', done, total, cancellable: false }} />);
      const fill = el.querySelector('.notes-busy-fill') as HTMLElement;
      expect([done, total, fill.style.width || null]).toEqual([done, total, width]);
      expect(el.querySelector('[data-testid="notes-busy-cancel"]')).toBeNull();
    }
  });
});
