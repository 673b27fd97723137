// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { ExportDialog, ImportDialog } from '../../src/notes/FileDialogs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function render(node: React.ReactNode): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.appendChild(el);
  await act(async () => createRoot(el).render(node));
  return el;
}
const q = (el: HTMLElement, id: string) => el.querySelector(`[data-testid="${id}"]`) as HTMLInputElement;

describe('the file dialogs', () => {
  it('enables only OneNote without a notebook, and picks with the kind\u2019s accept list', async () => {
    const accepts: string[] = [];
    const pick = async (accept: string) => { accepts.push(accept); return []; };
    const el = await render(<ImportDialog hasNotebook={false} onImport={() => {}} onClose={() => {}} pick={pick} />);
    expect(['oneNote', 'markdown', 'html', 'docx'].map((k) => q(el, `import-${k}`).disabled)).toEqual([false, true, true, true]);
    await act(async () => q(el, 'import-oneNote').click());
    expect(accepts).toEqual(['.one,.onepkg']);
  });

  it('starts an export for a section on the section scope, the page choice disabled', async () => {
    const runs: unknown[] = [];
    const el = await render(<ExportDialog scope="page" page={null} section={{ id: 's', title: '' }} onExport={(s, f) => runs.push([s, f])} onClose={() => {}} />);
    expect([q(el, 'export-scope-page').disabled, q(el, 'export-scope-section').checked]).toEqual([true, true]);
    expect(el.textContent).toContain('This section (Untitled section)');
    expect(el.textContent).toContain('Markdown (.zip with pictures)');
    await act(async () => q(el, 'export-format-docx').click());
    await act(async () => q(el, 'export-run').click());
    expect(runs).toEqual([['section', 'docx']]);
  });
});
