import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController };

async function open(): Promise<Page> {
  const ctx = await h.context({ viewport: { width: 1280, height: 800 } });
  const page = await h.page(ctx);
  page.setDefaultTimeout(8000);
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.getByTestId('page-editor').waitFor();
  return page;
}

const checked = (page: Page) => page.getByTestId('page-editor').evaluate((el) => [...el.querySelectorAll('input[type=checkbox]')].map((c) => (c as HTMLInputElement).checked));

describe.runIf(builtModule('virtual:velkora-notes-core'))('the task list and the recycle bin', () => {
  it('ticks a task of the open page through the editor, so one undo takes it back', async () => {
    const page = await open();
    const before = await checked(page);
    await page.getByTestId('tasks-button').click();
    await page.getByTestId('tasks-view').waitFor();
    await page.getByTestId('tasks-filter-all').click();
    await page.getByTestId('task').first().waitFor();
    expect(await page.getByTestId('tasks-count').textContent()).toMatch(/^\d+ tasks$/);
    await page.getByTestId('tasks-filter-open').click();
    await expect.poll(() => page.getByTestId('task').count()).toBe(before.filter((c) => !c).length);
    await h.shot(page, 'views', 'tasks');

    await page.getByTestId('task-check').first().click();
    await expect.poll(() => page.getByTestId('task').count()).toBe(before.filter((c) => !c).length - 1);
    await page.getByTestId('tasks-button').click();
    await page.getByTestId('page-editor').waitFor();
    const after = await checked(page);
    expect(after.filter(Boolean).length).toBe(before.filter(Boolean).length + 1);
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+z');
    await expect.poll(() => checked(page)).toEqual(before);
  });

  it('restores a deleted page and empties the bin after asking', async () => {
    const page = await open();
    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'Old plans');
      await ctl.deleteNode(ctl.getState().page!);
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'Older plans');
      await ctl.deleteNode(ctl.getState().page!);
      await ctl.idle();
    });
    await page.getByTestId('recycle-bin-button').click();
    await expect.poll(() => page.getByTestId('recycle-entry').count()).toBe(2);
    await page.getByTestId('recycle-entry').filter({ hasText: 'Older plans' }).getByRole('button', { name: 'Restore' }).click();
    await expect.poll(() => page.getByTestId('recycle-entry').count()).toBe(1);
    await page.getByTestId('empty-recycle-bin').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete permanently' }).click();
    await page.getByTestId('recycle-empty').waitFor();
    await expect(page.getByTestId('empty-recycle-bin').isDisabled()).resolves.toBe(true);
    await page.getByTestId('recycle-bin-button').click();
    await page.getByTestId('page-item').filter({ hasText: 'Older plans' }).waitFor();
  });
});

describe.runIf(builtModule('virtual:velkora-notes-core'))('page history', () => {
  it('previews an earlier version with its changed blocks, returns with Escape and restores it', async () => {
    const page = await open();
    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'Diary');
      await ctl.idle();
    });
    await page.getByTestId('page-editor').click();
    await page.keyboard.type('First line');
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    await page.waitForTimeout(1100);
    await page.keyboard.press('Enter');
    await page.keyboard.type('Second line');
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.showPanel('history'));
    await page.getByTestId('history-panel').waitFor();
    await expect.poll(() => page.getByTestId('history-entry').count()).toBeGreaterThan(1);
    await expect(page.getByTestId('history-entry').first().textContent()).resolves.toContain('Current version');

    await page.getByTestId('history-entry').nth(1).click();
    await page.getByTestId('version-content').waitFor();
    await expect(page.getByTestId('page-editor').isVisible()).resolves.toBe(false);
    expect(await page.getByTestId('version-preview').getByRole('status').textContent()).toMatch(/read-only/);
    await h.shot(page, 'views', 'history-preview');

    await page.getByRole('listbox').press('Escape');
    await page.getByTestId('version-preview').waitFor({ state: 'detached' });
    await expect(page.getByTestId('history-panel').isVisible()).resolves.toBe(true);
    await expect(page.getByTestId('page-editor').isVisible()).resolves.toBe(true);

    const last = page.getByTestId('history-entry').last();
    await last.click();
    await page.getByTestId('version-content').waitFor();
    const old = await page.getByTestId('version-content').textContent();
    await page.getByTestId('history-restore').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
    await page.getByTestId('version-preview').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('page-editor').textContent()).toBe(old);
  });
});

describe.runIf(builtModule('virtual:velkora-notes-core'))('the backstage', () => {
  it('lists its entries in order, wraps Tab, returns the focus to the editor on Escape and opens About', async () => {
    const page = await open();
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+o');
    await page.getByTestId('backstage').waitFor();
    const entries = await page.getByTestId('backstage').locator('nav button').allTextContents();
    expect(entries.map((e) => e.trim())).toEqual(['←', 'Home', 'New', 'Print', 'Export PDF…', 'Import…', 'Export…', 'Download backup', 'Open backup…', 'Close', 'Options…', 'About Velkora Notes']);
    await page.getByTestId('backstage-notes').getByTestId('known-notebook').waitFor();
    expect(await page.getByTestId('known-notebook').textContent()).toContain('My notebook');
    await expect(page.getByTestId('recent-pages').locator('li').count()).resolves.toBeGreaterThan(0);
    await h.shot(page, 'views', 'backstage');

    await page.getByTestId('privacy-remove').focus();
    const last = await page.getByTestId('backstage').evaluate((el) => {
      const all = [...el.querySelectorAll<HTMLElement>('button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])')];
      all[all.length - 1].focus();
      return all.length;
    });
    expect(last).toBeGreaterThan(5);
    await page.keyboard.press('Tab');
    await expect(page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).resolves.toBe('backstage-back');

    await page.keyboard.press('Escape');
    await page.getByTestId('backstage').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.closest('[data-testid="page-editor"]') !== null);

    await page.getByTestId('ribbon-file').click();
    await page.getByTestId('backstage-about').click();
    await page.getByTestId('backstage').waitFor({ state: 'detached' });
    await page.getByRole('dialog').filter({ hasText: 'About Velkora Notes' }).waitFor();
  });

  it('removes the local data after asking; a new notebook shows the storage hint again', async () => {
    const page = await open();
    await page.getByTestId('persist-hint-dismiss').click();
    await page.getByTestId('persist-hint').waitFor({ state: 'detached' });
    await page.getByTestId('ribbon-file').click();
    await page.getByTestId('privacy-remove').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove everything' }).click();
    await page.getByTestId('backstage').waitFor({ state: 'detached' });
    await page.getByTestId('no-notebook').waitFor();
    await page.getByTestId('no-notebook').getByRole('button', { name: 'New notebook' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
    await page.getByTestId('persist-hint').waitFor();
  });
});
