import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import { useHarness } from '../harness/browser';
import { openNotes, type NotesWindow } from '../harness/notesApp';

const h = useHarness();
type Win = NotesWindow;

const open = () => openNotes(h);

const focusedTestId = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName);
const pageCount = (page: Page) => page.getByTestId('page-item').count();

describe.runIf(builtModule('virtual:velkora-notes-core'))('the window\u2019s keys', () => {
  it('Mod+N puts the focus in the new page\u2019s title; a page merely selected leaves it where it was', async () => {
    const page = await open();
    const before = await pageCount(page);
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+n');
    await expect.poll(() => pageCount(page)).toBe(before + 1);
    await expect.poll(() => focusedTestId(page)).toBe('page-title');
    await page.keyboard.type('Straight in');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByTestId('page-item').allTextContents()).toContain('Straight in');
    // Enter moved on into the page.
    await expect.poll(() => focusedTestId(page)).toBe('page-editor');

    await page.getByTestId('page-item').first().click();
    await expect.poll(() => page.getByTestId('page-title').inputValue()).not.toBe('Straight in');
    expect(await focusedTestId(page)).toBe('page-item');

    // Renamed elsewhere while the new page's title has the focus: leaving the field keeps that name.
    await page.keyboard.press('Control+n');
    await expect.poll(() => focusedTestId(page)).toBe('page-title');
    await page.evaluate(() => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      return ctl.rename(ctl.getState().page!, 'Named elsewhere');
    });
    await page.getByTestId('page-editor').click();
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    await expect.poll(() => page.getByTestId('page-title').inputValue()).toBe('Named elsewhere');
    expect(await page.getByTestId('page-item').allTextContents()).toContain('Named elsewhere');
  });

  it('Mod+Z undoes the tree outside the page and the text inside it; Mod+Y redoes; Mod+F and Mod+E find and search', async () => {
    const page = await open();
    const before = await pageCount(page);
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+n');
    await expect.poll(() => pageCount(page)).toBe(before + 1);
    await page.getByTestId('page-editor').click();
    await page.keyboard.type('kept text');
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    // Inside the page the editor's own undo runs: the page stays.
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.getByTestId('page-editor').textContent()).toBe('');
    expect(await pageCount(page)).toBe(before + 1);

    await page.getByTestId('status-bar').click();
    await page.keyboard.press('Control+z');
    await expect.poll(() => pageCount(page)).toBe(before);
    await page.keyboard.press('Control+y');
    await expect.poll(() => pageCount(page)).toBe(before + 1);

    await page.getByTestId('status-bar').click();
    await page.keyboard.press('Control+f');
    await page.getByTestId('find-bar').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('find-bar').waitFor({ state: 'detached' });
    await page.getByTestId('status-bar').click();
    await page.keyboard.press('Control+e');
    await expect.poll(() => focusedTestId(page)).toBe('search-input');
  });

  it('Mod+/ lists the window\u2019s and the editor\u2019s keys by group, also from inside the page', async () => {
    const page = await open();
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+/');
    const help = page.getByTestId('shortcut-help');
    await help.waitFor();
    const groups = await help.locator('h3').allTextContents();
    expect(groups).toEqual(expect.arrayContaining(['Pages', 'File', 'Edit', 'Format', 'Tags', 'Insert', 'General']));
    const text = await help.textContent();
    for (const s of ['Ctrl+Alt+Shift+N', 'New sub-page', 'Save (Notes saves as you type)', 'Ctrl+1', 'To Do', 'Page list: make sub-page', 'Line break'])
      expect(text).toContain(s);
    await h.shot(page, 'editor', 'shortcut-help');
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
  });
});
