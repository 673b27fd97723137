// The page view at its edges, in the real window: column widths dragged, pictures
// whose bytes are gone, oversized and broken pictures, huge and deep pastes, and the
// search box under fast typing and slow answers.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import { useHarness } from '../harness/browser';
import { openNotes, type NotesWindow } from '../harness/notesApp';

const h = useHarness();
type Win = NotesWindow & { __calls?: string[] };

const editor = (page: Page) => page.getByTestId('page-editor');

/** A new page holding the given lines, with the caret at its end. */
async function freshPage(page: Page, title: string, lines: string[]): Promise<void> {
  await page.evaluate(async (t) => {
    const ctl = (window as unknown as Win).__velkoraNotes;
    await ctl.createPage();
    await ctl.rename(ctl.getState().page!, t);
  }, title);
  await editor(page).click();
  for (const [i, line] of lines.entries()) {
    if (i) await page.keyboard.press('Enter');
    await page.keyboard.type(line);
  }
}

async function reload(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
  await page.reload();
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await editor(page).waitFor();
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('the page view at its edges', () => {
  it('a dragged column border sets the width, which survives a reload', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Budget', ['costs']);
    await page.keyboard.press('Enter');
    await page.getByTestId('ribbon-tab-insert').click();
    await page.getByTestId('ribbon-notes.table').click();
    await page.getByTestId('table-cell-2-3').hover();
    await page.getByTestId('table-cell-2-3').click();
    const first = editor(page).locator('table tr').first().locator('th, td').first();
    await first.waitFor();
    await page.keyboard.type('item');
    const before = await first.boundingBox();
    // The border between the first two columns, grabbed a little inside the first cell.
    const x = before!.x + before!.width - 2, y = before!.y + before!.height / 2;
    await page.mouse.move(x - 20, y);
    await page.mouse.move(x, y, { steps: 4 });
    await editor(page).locator('.column-resize-handle').first().waitFor();
    await page.mouse.down();
    await page.mouse.move(x + 120, y, { steps: 8 });
    await page.mouse.up();
    const widthOf = () => first.evaluate((el) => Math.round(el.getBoundingClientRect().width));
    const dragged = await widthOf();
    expect(dragged).toBeGreaterThan(before!.width + 100);
    await h.shot(page, 'editor', 'table-resized');

    await reload(page);
    await expect.poll(() => page.getByTestId('page-title').inputValue()).toBe('Budget');
    expect(Math.abs((await widthOf()) - dragged)).toBeLessThanOrEqual(2);
    expect(await first.textContent()).toBe('item');
  });
});
