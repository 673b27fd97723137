// The kit's components on the test page, in Chromium.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

const h = useHarness();

async function open(fixture: string, options: { width?: number; height?: number; query?: string; colorScheme?: 'light' | 'dark'; hasTouch?: boolean } = {}): Promise<Page> {
  const ctx = await h.context({ viewport: { width: options.width ?? 1200, height: options.height ?? 800 }, colorScheme: options.colorScheme ?? 'light', hasTouch: options.hasTouch });
  const page = await h.page(ctx);
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=${fixture}${options.query ?? ''}`);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}

const kitLog = (page: Page) => page.evaluate(() => (window as unknown as { __kitLog?: string[] }).__kitLog ?? []);
const token = (page: Page, name: string) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName ?? null);

describe('theme', () => {
  it.each([
    ['light', '', { '--ui-bg': '#fff', '--ui-fg': '#1f2328', '--ui-focus': '#0969da', '--ui-active': '#eadcf5' }],
    ['dark', '', { '--ui-bg': '#1e1f22', '--ui-panel': '#2b2d30', '--ui-focus': '#58a6ff', '--ui-active': '#3b2a4a' }],
    ['light', '&theme=dark', { '--ui-bg': '#1e1f22', '--ui-focus': '#c38ee8', '--ui-active': '#3b2a4a' }],
    ['dark', '&theme=light', { '--ui-bg': '#fff', '--ui-muted': '#656d76', '--ui-focus': '#0969da' }],
  ] as const)('system %s with %j gives its tokens', async (scheme, query, want) => {
    const page = await open('theme', { colorScheme: scheme, query });
    for (const [k, v] of Object.entries(want)) expect(await token(page, k), k).toBe(v);
    expect(await token(page, '--notes-accent')).toBe('#7719aa');
    if (query === '&theme=dark') {
      expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe('dark');
      await h.shot(page, 'ui-kit', 'theme-dark');
    }
  });
});

describe('compact layout', () => {
  it.each([
    [899, '', true],
    [900, '', false],
    [400, '&forceCompact=0', false],
  ])('a window %i px wide%s is compact: %s', async (width, query, compact) => {
    const ctx = await h.context({ viewport: { width, height: 700 } });
    if (query) await ctx.addInitScript(() => ((window as unknown as { __VELKORA_FORCE_COMPACT__: boolean }).__VELKORA_FORCE_COMPACT__ = false));
    const page = await h.page(ctx);
    await page.goto(`${h.url}/tests/pages/kit.html?fixture=ribbon`);
    await page.waitForSelector('body[data-ready=true]');
    await page.evaluate(() => window.dispatchEvent(new Event('velkora:force-compact')));
    await page.waitForSelector(compact ? '[data-testid=command-bar]' : '[data-testid=ribbon]');
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-compact'))).toBe(compact);
  });
});

describe('modal and sheets', () => {
  it('traps Tab inside, closes on Escape and gives the focus back', async () => {
    const page = await open('dialogs');
    await page.click('[data-testid=open-modal]');
    expect(await focused(page)).toBe('modal-first');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('modal-last');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('modal-first');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('modal-last');
    await page.keyboard.press('Escape');
    expect(await page.locator('[data-testid=kit-modal]').count()).toBe(0);
    expect(await focused(page)).toBe('open-modal');
  });

  it('with nothing focusable keeps the focus on itself; an opener removed meanwhile is not refocused', async () => {
    const page = await open('dialogs');
    await page.click('[data-testid=open-empty]');
    const onDialog = () => page.evaluate(() => document.activeElement?.getAttribute('data-testid'));
    expect(await onDialog()).toBe('empty-modal');
    await page.keyboard.press('Tab');
    expect(await onDialog()).toBe('empty-modal');
    await page.keyboard.press('Escape');
    await page.click('[data-testid=open-modal]');
    await page.click('[data-testid=modal-last]');
    await page.keyboard.press('Escape');
    expect(await page.locator('[data-testid=open-modal]').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
  });

  it.each([
    [79, false],
    [80, true],
    [-60, false],
  ])('a handle drag of %i px closes the sheet: %s', async (dy, closes) => {
    const page = await open('dialogs');
    await page.click('[data-testid=open-sheet]');
    const handle = await page.locator('[data-testid=sheet-handle]').boundingBox();
    const x = handle!.x + handle!.width / 2;
    const y = handle!.y + handle!.height / 2;
    const top0 = (await page.locator('[data-testid=bottom-sheet]').boundingBox())!.y;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + dy / 2, { steps: 3 });
    await page.mouse.move(x, y + dy, { steps: 3 });
    if (dy < 0) expect((await page.locator('[data-testid=bottom-sheet]').boundingBox())!.y).toBe(top0);
    await page.mouse.up();
    expect(await page.locator('[data-testid=bottom-sheet]').count()).toBe(closes ? 0 : 1);
    if (!closes) expect((await page.locator('[data-testid=bottom-sheet]').boundingBox())!.y).toBe(top0);
  });
});

describe('menus and the colour picker', () => {
  it('a context menu 10 px from the right edge stays 4 px inside; keys move through enabled items', async () => {
    const page = await open('menus', { width: 1000, height: 600 });
    await page.focus('[data-testid=before-menu]');
    // As the keyboard's context-menu key does: the focus stays where it was.
    await page.evaluate(() => document.activeElement!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 990, clientY: 100 })));
    const box = (await page.locator('[data-testid=context-menu]').boundingBox())!;
    expect(box.x + box.width).toBeCloseTo(996, 0);
    expect(await page.textContent('[data-testid=menu-cut] .vk-menu-shortcut')).toBe('Ctrl+X');
    expect(await focused(page)).toBe('menu-cut');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await focused(page)).toBe('menu-wide');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect(await focused(page)).toBe('menu-rename');
    await page.keyboard.press('Home');
    expect(await focused(page)).toBe('menu-cut');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    expect(await page.locator('[data-testid=context-menu]').count()).toBe(0);
    expect(await kitLog(page)).toEqual(['rename']);
    expect(await focused(page)).toBe('before-menu');
  });

  it('moves by cell and by row in the theme grid, and applies a hex colour', async () => {
    const page = await open('menus');
    await page.click('[data-testid=text-colour]');
    const grid = page.locator('[data-testid=colour-theme-grid] button');
    await grid.first().focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    const name = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    expect(await name()).toBe('dark1 tint 0.8');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect(await name()).toBe('dark1 tint 0');
    await h.shot(page, 'ui-kit', 'color-picker');
    await page.fill('[data-testid=colour-hex]', '#a1b2c');
    expect(await page.isDisabled('[data-testid=colour-apply]')).toBe(true);
    expect(await page.getAttribute('[data-testid=colour-hex]', 'aria-invalid')).toBe('true');
    await page.fill('[data-testid=colour-hex]', '#a1b2c3');
    await page.press('[data-testid=colour-hex]', 'Enter');
    expect(await page.locator('[data-testid=colour-panel]').count()).toBe(0);
    await page.click('[data-testid=text-colour]');
    await page.click('[aria-label="accent1 tint 0.8"]');
    expect(await kitLog(page)).toEqual(['colour #A1B2C3', 'colour #DAE3F3']);
  });

  it('the table picker answers its first and last cell, with gallery keys', async () => {
    const page = await open('menus');
    await page.focus('[data-testid=table-cell-1-1]');
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    expect(await focused(page)).toBe('table-cell-8-8');
    await page.keyboard.press('ArrowDown');
    expect(await focused(page)).toBe('table-cell-8-8');
    expect(await page.textContent('[data-testid=table-size]')).toBe('8 × 8 table');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowLeft');
    expect(await focused(page)).toBe('table-cell-7-7');
    expect(await kitLog(page)).toEqual(['table 1x1', 'table 8x8']);
  });

  it('a split button runs its main part and opens its menu from the chevron', async () => {
    const page = await open('menus');
    await page.click('[data-testid=split]');
    await page.click('[data-testid=split-menu]');
    await page.click('[data-testid=menu-copy]');
    expect(await kitLog(page)).toEqual(['paste main', 'copy']);
    await page.focus('[data-testid=dropdown]');
    await page.keyboard.press('ArrowDown');
    expect(await focused(page)).toBe('menu-cut');
    await page.keyboard.press('Escape');
    expect(await focused(page)).toBe('dropdown');
  });
});

describe('shortcuts', () => {
  it('Mod+/ shows the help, grouped, from a text field too', async () => {
    const page = await open('shortcuts');
    await page.focus('[data-testid=field]');
    await page.keyboard.press('Control+b');
    await page.keyboard.press('Control+/');
    await page.waitForSelector('[data-testid=shortcut-help]');
    const groups = await page.locator('[data-testid=shortcut-help] h3').allTextContents();
    expect(groups).toEqual(['General', 'Pages', 'Editing']);
    expect(await page.locator('[data-testid=shortcut-help] kbd').allTextContents()).toEqual(['Ctrl+/', 'Alt', 'Ctrl+N', 'Ctrl+Shift+Z', 'Ctrl+B']);
    await h.shot(page, 'ui-kit', 'shortcut-help');
    expect(await kitLog(page)).toEqual([]);
  });

  it('the language list filters, and "uk" matches nothing', async () => {
    const page = await open('shortcuts');
    await page.fill('[data-testid=language-search]', 'uk');
    expect(await page.textContent('[data-testid=language-list]')).toBe('No language matches.');
    await page.fill('[data-testid=language-search]', 'deu');
    await page.press('[data-testid=language-search]', 'Enter');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    expect(await kitLog(page)).toEqual(['language de']);
  });
});
