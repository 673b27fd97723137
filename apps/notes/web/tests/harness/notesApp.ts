// The notes window of the browser build, started and ready, for the areas' browser checks.
import type { Page } from 'playwright-core';
import type { NotesController } from '../../src/controller';
import type { Harness } from './browser';

export type NotesWindow = { __velkoraNotes: NotesController };

/** A fresh profile's window with its first page shown. */
export async function openNotes(h: Harness, viewport = { width: 1280, height: 800 }): Promise<Page> {
  const page = await h.page(await h.context({ viewport }));
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as NotesWindow).__velkoraNotes?.getState().phase === 'ready');
  await page.getByTestId('page-editor').waitFor();
  return page;
}

/** A new page holding the given lines, with the caret at its end. */
export async function freshPage(page: Page, title: string, lines: string[]): Promise<void> {
  await page.evaluate(async (t) => {
    const ctl = (window as unknown as NotesWindow).__velkoraNotes;
    await ctl.createPage();
    await ctl.rename(ctl.getState().page!, t);
  }, title);
  await page.getByTestId('page-editor').click();
  for (const [i, line] of lines.entries()) {
    if (i) await page.keyboard.press('Enter');
    await page.keyboard.type(line);
  }
}
