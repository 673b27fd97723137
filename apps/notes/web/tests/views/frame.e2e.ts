import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController };

async function open(width = 1280, height = 800): Promise<Page> {
  const ctx = await h.context({ viewport: { width, height } });
  const page = await h.page(ctx);
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.getByTestId('page-editor').waitFor();
  return page;
}

const idle = (page: Page) => page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
const titles = (page: Page) => page.getByTestId('page-item').allTextContents();

describe.runIf(builtModule('virtual:velkora-notes-core'))('the notes window', () => {
  it('shows the welcome notebook; a typed title followed at once by Mod+N is kept; survives a reload', async () => {
    const page = await open();
    await expect(page.getByTestId('notebook-name').textContent()).resolves.toBe('My notebook');
    // The first start stores the welcome notebook; its write may still run.
    await idle(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="save-state"]')?.getAttribute('data-state') === 'saved');
    await expect(page.getByTestId('backend-kind').textContent()).resolves.toBe('wasm');
    expect(await page.getByTestId('words').textContent()).toMatch(/^\d+ words$/);
    await h.shot(page, 'views', 'page-view');

    await page.getByTestId('new-page').click();
    await page.getByTestId('page-title').fill('Groceries');
    await page.keyboard.press('Control+n');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="page-item"]').length >= 3);
    await idle(page);
    expect(await titles(page)).toContain('Groceries');
    await expect(page.getByTestId('page-title').inputValue()).resolves.toBe('');

    await page.getByTestId('page-title').fill('Shopping');
    await page.getByTestId('page-title').press('Enter');
    await page.keyboard.type('milk and eggs');
    await idle(page);
    expect(await titles(page)).toContain('Shopping');
    await page.waitForFunction(() => document.querySelector('[data-testid="words"]')?.textContent === '3 words');

    await page.reload();
    await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
    await page.getByTestId('page-editor').waitFor();
    expect(await titles(page)).toEqual(expect.arrayContaining(['Groceries', 'Shopping']));
    await page.getByTestId('page-item').filter({ hasText: 'Shopping' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="page-editor"]')?.textContent?.includes('milk and eggs'));
  });

  it('moves through the page list by keys: Tab, Shift+Tab, arrows, F2 and Delete', async () => {
    const page = await open();
    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createSection('Keys');
      for (const t of ['One', 'Two', 'Three']) {
        await ctl.createPage();
        await ctl.rename(ctl.getState().page!, t);
      }
      await ctl.idle();
    });
    const levels = () => page.getByTestId('page-item').evaluateAll((els) => els.map((e) => `${e.textContent}:${e.getAttribute('data-level')}`));
    await page.getByTestId('page-item').filter({ hasText: 'Two' }).focus();
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.querySelector('[data-testid="page-item"][data-level="1"]'));
    expect(await levels()).toEqual(['Untitled page:0', 'One:0', 'Two:1', 'Three:0']);
    await page.getByTestId('page-item').filter({ hasText: 'Two' }).focus();
    await page.keyboard.press('Shift+Tab');
    await page.waitForFunction(() => !document.querySelector('[data-testid="page-item"][data-level="1"]'));

    await page.getByTestId('page-item').filter({ hasText: 'One' }).focus();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Two');
    await expect(page.getByTestId('page-title').inputValue()).resolves.toBe('Two');

    await page.keyboard.press('F2');
    const field = page.getByRole('dialog').getByRole('textbox');
    await field.fill('Deux');
    await field.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="page-item"]')].some((e) => e.textContent === 'Deux'));

    await page.getByTestId('page-item').filter({ hasText: 'Deux' }).focus();
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="page-item"]').length === 3);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await page.getByTestId('recycle-bin-button').click();
    await page.getByTestId('recycle-entry').filter({ hasText: 'Deux' }).waitFor();
    await h.shot(page, 'views', 'recycle-bin');
  });

  it('drags sections onto a group and pages between levels with the mouse', async () => {
    const page = await open();
    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createGroup('Projects');
      await ctl.createSection('Alpha');
      await ctl.createSection('Beta');
      for (const t of ['P1', 'P2']) {
        await ctl.createPage();
        await ctl.rename(ctl.getState().page!, t);
      }
      await ctl.idle();
    });
    const sectionsNow = () => page.getByTestId('section-list').evaluate((el) => [...el.querySelectorAll('button')].map((b) => `${b.textContent?.trim()}@${b.style.paddingLeft}`));
    const group = page.getByTestId('group-item').filter({ hasText: 'Projects' });
    const box = (await group.boundingBox())!;
    await page.getByTestId('section-item').filter({ hasText: 'Alpha' }).dragTo(group, { targetPosition: { x: 20, y: box.height / 2 } });
    await expect.poll(sectionsNow).toEqual(['Quick notes@8px', '▾ Projects@8px', 'Alpha@20px', 'Beta@8px']);
    await page.getByTestId('section-item').filter({ hasText: 'Beta' }).dragTo(group, { targetPosition: { x: 20, y: 2 } });
    await expect.poll(sectionsNow).toEqual(['Quick notes@8px', 'Beta@8px', '▾ Projects@8px', 'Alpha@20px']);
    const alpha = page.getByTestId('section-item').filter({ hasText: 'Alpha' });
    await page.getByTestId('section-item').filter({ hasText: 'Quick notes' }).dragTo(alpha, { targetPosition: { x: 20, y: (await alpha.boundingBox())!.height - 2 } });
    await expect.poll(sectionsNow).toEqual(['Beta@8px', '▾ Projects@8px', 'Alpha@20px', 'Quick notes@20px']);

    await page.getByTestId('section-item').filter({ hasText: 'Beta' }).click();
    const p1 = page.getByTestId('page-item').filter({ hasText: 'P1' });
    const p1box = (await p1.boundingBox())!;
    await page.getByTestId('page-item').filter({ hasText: 'P2' }).dragTo(p1, { targetPosition: { x: 12 + 16 + 8, y: p1box.height - 1 } });
    await expect.poll(() => page.getByTestId('page-item').evaluateAll((els) => els.map((e) => `${e.textContent}:${e.getAttribute('data-level')}`))).toEqual(['Untitled page:0', 'P1:0', 'P2:1']);
    await h.shot(page, 'views', 'nav-tree');

    // The drag type alone, as from another tab, is refused.
    const refused = await page.evaluate(() => {
      const target = document.querySelector('[data-testid="group-item"]')!;
      const dt = new DataTransfer();
      dt.setData('application/x-velkora-notes', 'x');
      const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true, clientY: target.getBoundingClientRect().top + 2 });
      target.dispatchEvent(over);
      return !over.defaultPrevented;
    });
    expect(refused).toBe(true);
  });

  it('imports dropped files, skipping the others with one message', async () => {
    const page = await open();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['# Dropped one\n\nhello'], 'one.md', { type: 'text/markdown' }));
      dt.items.add(new File(['<h1>Dropped two</h1><p>x</p>'], 'two.html', { type: 'text/html' }));
      dt.items.add(new File(['plain'], 'three.txt', { type: 'text/plain' }));
      const nav = document.querySelector('[data-testid="nav-pane"]')!;
      nav.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      nav.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.getByTestId('toast').filter({ hasText: '1 file was skipped' }).waitFor();
    await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes.getState().importResult !== null, undefined, { timeout: 20_000 });
    const summary = await page.evaluate(() => (window as unknown as Win).__velkoraNotes.getState().importResult!.files.map((f) => f.name));
    expect(summary).toEqual(['one.md', 'two.html']);
  });

  it('resizes the pane, follows "#page=", switches theme and opens the compact drawer', async () => {
    const page = await open();
    const handle = page.getByTestId('nav-resize');
    const hb = (await handle.boundingBox())!;
    await page.mouse.move(hb.x + 2, hb.y + 100);
    await page.mouse.down();
    await page.mouse.move(hb.x + 2 - 400, hb.y + 100, { steps: 4 });
    await page.mouse.up();
    await expect(page.getByTestId('nav-pane').evaluate((e) => e.getBoundingClientRect().width)).resolves.toBe(200);
    await handle.focus();
    for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowRight');
    await expect(page.getByTestId('nav-pane').evaluate((e) => e.getBoundingClientRect().width)).resolves.toBe(520);
    await idle(page);
    await expect(page.evaluate(() => (window as unknown as Win).__velkoraNotes.getState().settings.navWidth)).resolves.toBe(520);

    const second = await page.evaluate(() => {
      const s = (window as unknown as Win).__velkoraNotes.getState();
      return s.notebooks[0].tree[0].children[1]?.pageDoc ?? null;
    });
    await page.evaluate(() => (location.hash = '#page=a/b'));
    await expect(page.evaluate(() => location.hash)).resolves.toBe('#page=a/b');
    if (second) {
      await page.evaluate((doc) => (location.hash = '#page=' + doc), second);
      await page.waitForFunction((doc) => location.hash === '' && document.querySelector('[data-testid="page"]')?.getAttribute('data-doc') === doc, second);
    }
    await page.evaluate(() => (location.hash = '#page=nosuchpage'));
    await page.getByTestId('toast').filter({ hasText: 'not in an open notebook' }).waitFor();
    await page.waitForFunction(() => location.hash === '');

    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.updateSettings({ theme: 'dark' }));
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await page.getByTestId('toast').locator('button').click();
    await h.shot(page, 'views', 'page-view-dark');
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.updateSettings({ theme: 'system' }));
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));

    await page.setViewportSize({ width: 390, height: 800 });
    await page.getByTestId('nav-drawer-button').click();
    await page.getByTestId('nav-drawer').waitFor();
    await h.shot(page, 'views', 'compact-drawer');
    await page.getByTestId('nav-drawer').getByTestId('page-item').first().click();
    await page.getByTestId('nav-drawer').waitFor({ state: 'detached' });
  });
});
