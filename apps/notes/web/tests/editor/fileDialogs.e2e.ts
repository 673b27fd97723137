// The import, export and result dialogs in the real window, through the File view.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import { useHarness } from '../harness/browser';
import { openNotes, type NotesWindow } from '../harness/notesApp';

const h = useHarness();
type Win = NotesWindow;

const open = () => openNotes(h);

async function fromFileView(page: Page, command: string): Promise<void> {
  await page.getByTestId('ribbon-file').click();
  await page.getByTestId(`backstage-${command}`).click();
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('the file dialogs', () => {
  it('imports a picked Markdown file: the result counts it and opens the new page', async () => {
    const page = await open();
    await fromFileView(page, 'import');
    const dialog = page.getByTestId('import-dialog');
    await dialog.waitFor();
    for (const kind of ['oneNote', 'markdown', 'html', 'docx']) expect(await page.getByTestId(`import-${kind}`).isEnabled()).toBe(true);
    await h.shot(page, 'editor', 'import-dialog');
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('import-markdown').click();
    await (await chooser).setFiles({ name: 'Trip.md', mimeType: 'text/markdown', buffer: Buffer.from('# Trip\n\nPack the **tent** and the stove.\n') });
    const result = page.getByTestId('import-result');
    await result.waitFor();
    await expect(page.getByTestId('import-counts').textContent()).resolves.toBe('1 page');
    await h.shot(page, 'editor', 'import-result');
    await page.getByTestId('import-open').click();
    await result.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[data-testid="page-editor"]')?.textContent?.includes('Pack the tent'));
  });

  it('the export dialog offers the open page and its section; Escape closes it', async () => {
    const page = await open();
    await fromFileView(page, 'exportAs');
    const dialog = page.getByTestId('export-dialog');
    await dialog.waitFor();
    expect(await page.getByTestId('export-scope-page').isChecked()).toBe(true);
    expect(await page.getByTestId('export-scope-section').isEnabled()).toBe(true);
    expect(await page.getByTestId('export-format-md').isChecked()).toBe(true);
    await expect(dialog.textContent()).resolves.toContain('This page (Welcome to Velkora Notes)');
    await h.shot(page, 'editor', 'export-dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('the tags dialog from the ribbon makes a tag that the notebook keeps', async () => {
    const page = await open();
    await page.getByTestId('ribbon-notes.tags').click();
    await page.getByText('Customize tags…').click();
    const dialog = page.getByTestId('tags-dialog');
    await dialog.waitFor();
    await page.getByTestId('new-tag-name').fill('Waiting');
    await page.getByTestId('new-tag-todo').check();
    await page.getByTestId('new-tag-create').click();
    await expect.poll(() => page.evaluate(() => (window as unknown as Win).__velkoraNotes.tagDefs().map((t) => t.label))).toContain('Waiting');
    await page.getByTestId('custom-tag').first().waitFor();
    await h.shot(page, 'editor', 'tags-dialog');
    // The focus stays in the dialog after creating, so Escape still closes it.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});
