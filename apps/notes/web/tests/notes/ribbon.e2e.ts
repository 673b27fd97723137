// The notes ribbon in the browser build: its tabs, commands reaching the page, the
// contextual table tab, zoom stepping, the tag menu, the compact bars and printing.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController; __printed?: number };

async function open(width = 1400, height = 800): Promise<Page> {
  const page = await h.page(await h.context({ viewport: { width, height } }));
  await page.addInitScript(() => {
    (window as unknown as Win).__printed = 0;
    window.print = () => void ((window as unknown as Win).__printed! += 1);
  });
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.getByTestId('page-editor').waitFor();
  return page;
}

const ctl = <T,>(page: Page, fn: (c: NotesController) => T | Promise<T>) =>
  page.evaluate(`(${fn.toString()})(window.__velkoraNotes)`) as Promise<T>;
const tabs = (page: Page) => page.locator('[role=tab]').evaluateAll((els) => els.map((e) => e.textContent));
const button = (page: Page, key: string) => page.getByTestId(`ribbon-${key}`);
/** Puts the caret at the end of the page's first paragraph. */
const caretInFirstParagraph = (page: Page) => page.locator('[data-testid=page-editor] p').first().click();

describe.runIf(builtModule('virtual:velkora-notes-core'))('the notes ribbon', () => {
  it('shows its tabs; Bold reaches the page; a picked table adds the Layout tab after Share', async () => {
    const page = await open();
    expect(await tabs(page)).toEqual(['File', 'Home', 'Insert', 'Draw', 'View', 'Share']);
    await page.locator('[data-testid=page-editor] > p').last().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('plain words');
    await page.keyboard.press('Shift+Home');
    await button(page, 'fmt.bold').click();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=page-editor] strong')].some((s) => s.textContent === 'plain words'));
    await page.waitForFunction(() => document.querySelector('[data-testid="ribbon-fmt.bold"]')?.getAttribute('aria-pressed') === 'true');
    await h.shot(page, 'ui-kit', 'ribbon-wide');

    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.getByTestId('ribbon-tab-insert').click();
    await button(page, 'notes.table').click();
    await page.getByTestId('table-cell-3-4').hover();
    await page.getByTestId('table-cell-3-4').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-editor] table tr').length === 3);
    expect(await page.locator('[data-testid=page-editor] table tr').first().locator('th').count()).toBe(4);
    await page.getByTestId('ribbon-tab-table').waitFor();
    expect(await tabs(page)).toEqual(['File', 'Home', 'Insert', 'Draw', 'View', 'Share', 'Layout']);
    await page.getByTestId('ribbon').getByText('Table Tools', { exact: true }).waitFor();
    await page.getByTestId('ribbon-tab-table').click();
    await button(page, 'notes.table.rowAfter').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-editor] table tr').length === 4);
    await h.shot(page, 'notes-ribbon', 'table-tools');

    await caretInFirstParagraph(page);
    await page.getByTestId('ribbon-tab-table').waitFor({ state: 'detached' });
  });

  it('inserts a picture from a file; selecting it adds the Picture tab, whose Centre aligns it', async () => {
    const page = await open();
    await page.locator('[data-testid=page-editor] > p').last().click();
    await page.getByTestId('ribbon-tab-insert').click();
    const chooser = page.waitForEvent('filechooser');
    await button(page, 'notes.picture').click();
    const dot = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    await (await chooser).setFiles([{ name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(dot, 'base64') }]);
    await page.locator('[data-testid=page-editor] [data-testid=image] img').waitFor();
    await page.locator('[data-testid=page-editor] [data-testid=image]').click();
    await page.getByTestId('ribbon-tab-picture').click();
    await page.getByTestId('ribbon').getByText('Picture Tools', { exact: true }).waitFor();
    await button(page, 'notes.image.alignCenter').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=page-editor] [data-testid=image]')?.getAttribute('data-align') === 'center');
  });

  it('without a page every editing command is off; undo follows the structure history', async () => {
    const page = await open();
    await ctl(page, async (c) => {
      await c.createSection('Empty');
      await c.deleteNode(c.getState().page!);
    });
    await page.getByTestId('empty-section').waitFor();
    for (const key of ['fmt.bold', 'cmd.paste', 'notes.tags', 'list.bullet']) await expect(button(page, key).isDisabled()).resolves.toBe(true);
    await expect(button(page, 'cmd.undo').isDisabled()).resolves.toBe(false);
    await page.getByTestId('ribbon-tab-insert').click();
    await expect(button(page, 'notes.table').isDisabled()).resolves.toBe(true);
    await expect(button(page, 'notes.link').isDisabled()).resolves.toBe(true);
  });

  it('steps the zoom from 1.05 as if from 1, and stops at the last step', async () => {
    const page = await open();
    await page.getByTestId('ribbon-tab-view').click();
    const zoom = () => ctl(page, (c) => c.getState().settings.zoom);
    for (const [key, want] of [['notes.zoomIn', 1.1], ['notes.zoomOut', 0.9]] as const) {
      await ctl(page, (c) => c.updateSettings({ zoom: 1.05 }));
      await page.getByTestId('ribbon-zoom-level').filter({ hasText: '105 %' }).waitFor();
      await button(page, key).click();
      await page.waitForFunction((w) => (window as unknown as Win).__velkoraNotes.getState().settings.zoom === w, want);
    }
    await ctl(page, (c) => c.updateSettings({ zoom: 2 }));
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>('[data-testid="ribbon-notes.zoomIn"]')?.disabled === true);
    await button(page, 'cmd.zoomTo100').click();
    await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes.getState().settings.zoom === 1);
    expect(await zoom()).toBe(1);
  });

  it('lists a custom to-do tag after the built-in ones; choosing it tags the block with a check box', async () => {
    const page = await open();
    await ctl(page, (c) => c.addTag('Ideas', 'customToDo'));
    await caretInFirstParagraph(page);
    await button(page, 'notes.tags').click();
    const items = page.locator('[role=menu] [role^=menuitem]');
    const labels = await items.allTextContents();
    const ideas = labels.findIndex((l) => l.includes('Ideas'));
    expect(ideas).toBeGreaterThan(labels.findIndex((l) => l.includes('Critical')));
    expect(labels[labels.length - 1]).toContain('Remove tags');
    await items.nth(ideas).click();
    await page.waitForFunction(() => !!document.querySelector('[data-testid=page-editor] p[data-checked=false]'));
  });

  it('in a narrow window shows the compact top bar and the command strip', async () => {
    const page = await open(600, 800);
    await page.getByTestId('compact-top').waitFor();
    await page.getByTestId('command-strip').waitFor();
    await page.getByTestId('nav-drawer-button').click();
    await page.getByTestId('nav-drawer').waitFor();
    await page.getByRole('button', { name: 'Close' }).last().click();
    await h.shot(page, 'ui-kit', 'ribbon-compact');
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.getByTestId('ribbon-panel').waitFor();
    await h.shot(page, 'ui-kit', 'ribbon-narrow');
  });

  it('prints the open page from the File view and Export PDF opens the print dialog here', async () => {
    const page = await open();
    await page.getByTestId('ribbon-file').click();
    await page.getByTestId('backstage-print').click();
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=print-preview]')?.getAttribute('data-pages')) >= 1);
    await h.shot(page, 'ui-kit', 'backstage-print');
    await page.getByTestId('print-button').click();
    await page.waitForFunction(() => (window as unknown as Win).__printed === 1);
    await page.getByTestId('backstage-exportPdf').click();
    await page.waitForFunction(() => (window as unknown as Win).__printed === 2);
  });
});
