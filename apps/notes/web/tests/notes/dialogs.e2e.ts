// The dialog host and its generic dialogs on the kit's test page, in Chromium.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

const h = useHarness();

async function open(query = ''): Promise<Page> {
  const page = await h.page(await h.context({ viewport: { width: 1200, height: 800 } }));
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=notes${query}`);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}
const kitLog = (page: Page) => page.evaluate(() => (window as unknown as { __kitLog?: string[] }).__kitLog ?? []);
const dialogs = (page: Page) => page.locator('[role=dialog]').count();

describe('the dialog host', () => {
  it('a second dialog replaces the first; closing leaves none', async () => {
    const page = await open();
    await page.click('[data-testid=open-replace]');
    expect(await dialogs(page)).toBe(1);
    expect(await page.locator('[data-testid=about-dialog]').count()).toBe(0);
    expect(await page.textContent('[role=dialog] h2')).toBe('Second');
    await page.keyboard.press('Escape');
    expect(await dialogs(page)).toBe(0);
  });

  it('a prompt of blanks stays open; a real text closes it and is passed trimmed', async () => {
    const page = await open();
    await page.click('[data-testid=open-prompt]');
    expect(await page.inputValue('[data-testid=prompt-input]')).toBe('Old');
    await page.fill('[data-testid=prompt-input]', '   ');
    await page.press('[data-testid=prompt-input]', 'Enter');
    expect(await dialogs(page)).toBe(1);
    await page.fill('[data-testid=prompt-input]', '  New title ');
    await page.click('[data-testid=prompt-ok]');
    expect(await dialogs(page)).toBe(0);
    expect(await kitLog(page)).toEqual(['prompt New title']);
  });

  it('the colour dialog marks the current colour in any letter case; no colour picks null', async () => {
    const page = await open();
    await page.click('[data-testid=open-color]');
    expect(await page.locator('[role=option][aria-selected=true]').getAttribute('title')).toBe('#4B8FDB');
    expect(await page.locator('[role=option]').count()).toBe(12);
    await page.click('[data-testid=swatch-3]');
    await page.click('[data-testid=open-color]');
    await page.click('[data-testid=color-none]');
    expect(await kitLog(page)).toEqual(['color #3FA69A', 'color null']);
  });

  it('the page picker finds "meet" among 60 pages, lists at most 50, and Enter picks the first', async () => {
    const page = await open();
    await page.click('[data-testid=open-pagePicker]');
    expect(await page.locator('[data-testid=page-picker-option]').count()).toBe(50);
    await page.fill('[data-testid=page-picker-filter]', ' meet ');
    const titles = await page.locator('[data-testid=page-picker-option] span:first-child').allTextContents();
    expect(titles.slice(0, 3)).toEqual(['Meeting notes', 'Team MEET', 'Meeting 1']);
    expect(titles.every((t) => /meet/i.test(t))).toBe(true);
    await h.shot(page, 'ui-kit', 'page-picker');
    await page.press('[data-testid=page-picker-filter]', 'Enter');
    await page.click('[data-testid=open-pagePicker]');
    await page.fill('[data-testid=page-picker-filter]', 'zzz');
    expect(await page.textContent('[data-testid=page-picker-list]')).toBe('No matching page');
    expect(await kitLog(page)).toEqual(['picked Meeting notes']);
  });

  it('move-to appends in the same notebook and moves across notebooks', async () => {
    const page = await open();
    await page.click('[data-testid=open-moveTo]');
    expect(await page.textContent('[data-testid=move-to-s2]')).toBe('Untitled section');
    await page.click('[data-testid=move-to-s1]');
    await page.click('[data-testid=open-moveTo]');
    await page.click('[data-testid=move-to-s3]');
    expect(await kitLog(page)).toEqual(['move w-p1 s1 4', 'moveToNotebook w-p1 nb2 s3']);
  });

  it('the link dialog passes the trimmed address and text', async () => {
    const page = await open();
    await page.click('[data-testid=open-link]');
    expect(await page.inputValue('[data-testid=link-href]')).toBe('https://a.example');
    await page.fill('[data-testid=link-href]', ' https://b.example ');
    await page.fill('[data-testid=link-text]', ' B ');
    await page.click('[data-testid=link-ok]');
    expect(await kitLog(page)).toEqual(['link https://b.example|B']);
  });

  it.each([
    ['', 'This browser keeps your notes even when it is short of space.', false],
    ['&storage=best-effort', 'This browser may delete your notes when it is short of space. Download a backup regularly.', false],
    ['&desktop=1', 'Your notebooks are folders on this computer (by default in Documents › Velkora Notes). Each notebook\'s folder holds everything of it.', true],
  ])('the options dialog with %j shows its storage note', async (query, note, relay) => {
    const page = await open(query);
    await page.click('[data-testid=open-options]');
    expect(await page.textContent('[data-testid=options-storage]')).toBe(note);
    expect(await page.locator('[data-testid=relay-fieldset]').count()).toBe(relay ? 1 : 0);
    await page.selectOption('[data-testid=options-theme]', 'dark');
    expect(await page.inputValue('[data-testid=options-theme]')).toBe('dark');
    expect(await kitLog(page)).toEqual(['settings {"theme":"dark"}']);
  });

  it('the confirmation shows its details and confirms', async () => {
    const page = await open();
    await page.click('[data-testid=open-confirm]');
    expect(await page.locator('[data-testid=confirm-details] li').count()).toBe(2);
    await page.click('[data-testid=confirm-ok]');
    await page.click('[data-testid=open-about]');
    expect(await page.textContent('[data-testid=about-dialog] .notes-about-name')).toBe('Velkora Notes 3.14159');
    expect(await kitLog(page)).toEqual(['confirmed']);
  });
});
