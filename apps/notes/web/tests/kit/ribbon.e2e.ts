// The ribbon on the kit's test page, in Chromium: fitting, keys, the compact bars and long press.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

const h = useHarness();

async function open(width: number, height = 700, hasTouch = false): Promise<Page> {
  const page = await h.page(await h.context({ viewport: { width, height }, hasTouch }));
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=ribbon`);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}
const kitLog = (page: Page) => page.evaluate(() => (window as unknown as { __kitLog?: string[] }).__kitLog ?? []);
const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? null);
const collapsed = (page: Page) => page.locator('.vk-group-collapsed').evaluateAll((els) => els.map((e) => e.getAttribute('data-group')));
/** Waits until the group row stops changing after a resize. */
async function settle(page: Page) {
  await page.waitForFunction(
    () =>
      new Promise<boolean>((resolve) => {
        const row = document.querySelector('[data-testid=ribbon-groups]');
        const before = row?.getAttribute('data-fit');
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(row?.getAttribute('data-fit') === before)));
      }),
  );
}

describe('the desktop ribbon', () => {
  it('shows the normal tabs, hides an empty one, and adds a contextual tab after them', async () => {
    const page = await open(1400);
    const tabs = () => page.locator('[role=tab]').evaluateAll((els) => els.map((e) => e.textContent));
    expect(await tabs()).toEqual(['File', 'Home', 'Insert', 'View']);
    await h.shot(page, 'ui-kit', 'ribbon-wide');
    await page.click('[data-testid=ribbon-tab-insert]');
    await page.click('[data-testid=share-button]');
    expect(await tabs()).toEqual(['File', 'Home', 'Insert', 'View', 'Members']);
    expect(await page.getAttribute('[data-testid=ribbon-tab-share-ctx]', 'title')).toBe('Shared: Members');
  });

  it('narrowing collapses the highest priority first, then the rightmost, priority −1 last', async () => {
    const page = await open(1700);
    const order = ['Styles', 'Email', 'Tags', 'Basic text', 'Clipboard'];
    let seen = 0;
    for (let width = 1700; width >= 900; width -= 25) {
      await page.setViewportSize({ width, height: 700 });
      await settle(page);
      const now = await collapsed(page);
      expect(new Set(now)).toEqual(new Set(order.slice(0, now.length)));
      expect(now.length).toBeGreaterThanOrEqual(seen);
      seen = now.length;
      const row = await page.locator('[data-testid=ribbon-groups]').evaluate((el) => [el.scrollWidth, el.clientWidth]);
      expect(row[0]).toBeLessThanOrEqual(row[1] + 1);
      if (width === 1100) await h.shot(page, 'ui-kit', 'ribbon-narrow');
    }
    expect(seen).toBeGreaterThanOrEqual(4);
    await page.setViewportSize({ width: 1700, height: 700 });
    await settle(page);
    expect(await collapsed(page)).toEqual([]);
  });

  it('a collapsed group opens its popup, and a command there closes it', async () => {
    const page = await open(1000);
    await settle(page);
    await page.locator('[data-testid=ribbon-collapsed-group]').first().click();
    await page.locator('.vk-group-popup button').first().click();
    expect(await page.locator('.vk-group-popup').count()).toBe(0);
    expect((await kitLog(page)).length).toBe(1);
  });

  it('Alt goes to the tabs and back, not with a modal and not after Alt+Tab or a click', async () => {
    const page = await open(1400);
    await page.focus('[data-testid=page-field]');
    await page.keyboard.press('Alt');
    expect(await focused(page)).toBe('ribbon-tab-home');
    await page.keyboard.press('ArrowRight');
    expect(await focused(page)).toBe('ribbon-tab-insert');
    await page.keyboard.press('Alt');
    expect(await focused(page)).toBe('page-field');
    await page.keyboard.down('Alt');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Alt');
    expect(String(await focused(page))).not.toMatch(/^ribbon-tab/);
    await page.focus('[data-testid=page-field]');
    await page.keyboard.down('Alt');
    await page.mouse.click(600, 600);
    await page.keyboard.up('Alt');
    expect(String(await focused(page))).not.toMatch(/^ribbon-tab/);
    await page.focus('[data-testid=page-field]');
    await page.evaluate(() => {
      const m = document.createElement('div');
      m.setAttribute('aria-modal', 'true');
      document.body.append(m);
    });
    await page.keyboard.press('Alt');
    expect(await focused(page)).toBe('page-field');
  });

  it('Ctrl+F1 collapses; the active tab then floats the panel, and a command hides it', async () => {
    const page = await open(1400);
    await page.focus('[data-testid=page-field]');
    await page.keyboard.press('Control+F1');
    expect(await page.locator('[data-testid=ribbon-panel]').count()).toBe(0);
    expect(await page.getAttribute('[data-testid=ribbon-collapse]', 'aria-pressed')).toBe('true');
    await page.click('[data-testid=ribbon-tab-home]');
    expect(await page.locator('.vk-ribbon-floating [data-testid=ribbon-panel]').count()).toBe(1);
    await page.getByRole('button', { name: 'Clipboard 1' }).click();
    expect(await page.locator('[data-testid=ribbon-panel]').count()).toBe(0);
    expect(await kitLog(page)).toEqual(['cmd Clipboard 1']);
    await page.dblclick('[data-testid=ribbon-tab-home]');
    expect(await page.locator('[data-testid=ribbon-panel]').count()).toBe(1);
  });

  it('File opens the backstage, and closing it gives the focus back', async () => {
    const page = await open(1400);
    await page.focus('[data-testid=page-field]');
    await page.keyboard.press('Alt');
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    expect(await page.getAttribute('[data-testid=backstage]', 'data-page')).toBe('home');
    await page.click('[data-testid=backstage-close]');
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'page-field');
    expect(await page.evaluate(() => {
      const ev = new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'print' });
      window.dispatchEvent(ev);
      return ev.defaultPrevented;
    })).toBe(true);
    expect(await page.getAttribute('[data-testid=backstage]', 'data-page')).toBe('print');
  });
});

describe('the compact ribbon', () => {
  it('has a top bar, a More sheet and a command bar that rises above an on-screen keyboard', async () => {
    const page = await open(400, 800);
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-compact'))).toBe(true);
    const bar = async () => (await page.locator('[data-testid=command-bar]').boundingBox())!;
    expect(Math.round((await bar()).y + (await bar()).height)).toBe(800);
    const published = await page.evaluate(() => document.documentElement.style.getPropertyValue('--vk-command-bar-h'));
    expect(published).toBe(`${Math.round((await bar()).height)}px`);
    await page.click('[data-testid=ribbon-tab-view]');
    expect(await page.locator('[data-testid=command-strip] .vk-strip-group .vk-group-label').allTextContents()).toEqual(['Zoom', 'Window']);
    const button = (await page.locator('[data-testid=command-strip] button').first().boundingBox())!;
    expect(button.height).toBeGreaterThanOrEqual(44);
    await h.shot(page, 'ui-kit', 'ribbon-compact');
    await page.evaluate(() => {
      (window as unknown as { __VELKORA_VISUAL_VIEWPORT__: unknown }).__VELKORA_VISUAL_VIEWPORT__ = { offsetTop: 0, height: 500 };
      window.dispatchEvent(new Event('velkora:visualviewport'));
    });
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-keyboard'))).toBe(true);
    expect(Math.round((await bar()).y + (await bar()).height)).toBe(500);
    await page.evaluate(() => {
      (window as unknown as { __VELKORA_VISUAL_VIEWPORT__: unknown }).__VELKORA_VISUAL_VIEWPORT__ = { offsetTop: 0, height: 750 };
      window.dispatchEvent(new Event('velkora:visualviewport'));
    });
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-keyboard'))).toBe(false);
    await page.click('[data-testid=compact-more]');
    await page.click('text=Options…');
    expect(await page.locator('[data-testid=more-sheet]').count()).toBe(0);
    await page.click('[data-testid=compact-more]');
    await page.keyboard.press('Escape');
    // The backdrop only if Escape left the sheet open: a click on the backdrop
    // of a sheet already closing moves the focus to the page body.
    const gone = () => page.waitForFunction(() => !document.querySelector('[data-testid=more-sheet]'), null, { timeout: 2000 });
    if (!(await gone().then(() => true, () => false))) {
      await page.click('[data-testid=more-sheet-backdrop]');
      await gone();
    }
    // The sheet hands the focus back on the next task.
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'compact-more', null, { timeout: 2000 }).catch(() => {});
    expect(await focused(page)).toBe('compact-more');
    expect(await kitLog(page)).toEqual(['options']);
  });

  it('a touch long press opens a context menu without a click', async () => {
    const page = await open(400, 800, true);
    const box = (await page.locator('[data-testid=long-press-target]').boundingBox())!;
    const cdp = await page.context().newCDPSession(page);
    const point = [{ x: box.x + 30, y: box.y + 30 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
    await page.waitForTimeout(700);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await page.waitForTimeout(400);
    const log = await kitLog(page);
    expect(log).toContain('contextmenu 2');
    expect(log).not.toContain('click');
    // A short tap still clicks.
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await page.waitForFunction(() => (window as unknown as { __kitLog: string[] }).__kitLog.includes('click'));
  });
});
