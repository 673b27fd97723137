// Three people in Chromium share one notebook through the test relay behind
// the page's own "/api/notes/ws": share, links, admit, typing together,
// offline and back, carets, last editors, removal and stop.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController };

async function open(url = h.url): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context({ viewport: { width: 1280, height: 800 } });
  const page = await h.page(ctx);
  await page.goto(url);
  await ready(page);
  return { ctx, page };
}

async function ready(page: Page): Promise<void> {
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
}

/** The page's text without the carets of others, whose labels sit inside it. */
const editorText = (page: Page) =>
  page.getByTestId('page-editor').evaluate((e) => {
    const copy = e.cloneNode(true) as HTMLElement;
    copy.querySelectorAll('[data-testid="remote-cursor"]').forEach((c) => c.remove());
    return copy.textContent ?? '';
  });

async function waitText(page: Page, ...parts: string[]): Promise<void> {
  await page.waitForFunction((want) => want.every((w) => document.querySelector('[data-testid="page-editor"]')?.textContent?.includes(w)), parts, { timeout: 20_000 });
}

async function name(page: Page, form: string, text: string): Promise<void> {
  const f = page.getByTestId(form);
  await f.getByTestId('share-name').fill(text);
  await f.getByTestId('share-name-ok').click();
}

/** Opens an invitation in a fresh profile, names the person, and has A let them in. */
async function join(a: Page, link: string, who: string): Promise<Page> {
  const { page } = await open(link);
  await name(page, 'join-name', who);
  await page.getByTestId('join-waiting').waitFor();
  expect(new URL(page.url()).hash).toBe('');
  if (who === 'Bob') {
    await page.getByTestId('join-wait-text').filter({ hasText: 'Waiting for Ann to let you in…' }).waitFor();
    await h.shot(page, 'sync', 'join-waiting');
  }
  const toast = a.getByTestId('join-toast').filter({ hasText: `${who} wants to join “Team notes”` });
  await toast.getByTestId('join-admit').click();
  await page.getByTestId('join-waiting').waitFor({ state: 'detached', timeout: 20_000 });
  await page.getByTestId('notebook-name').filter({ hasText: 'Team notes' }).waitFor();
  await page.getByTestId('page-item').filter({ hasText: 'Together' }).click();
  await page.waitForFunction(() => (document.querySelector('[data-testid="page-title"]') as HTMLInputElement | null)?.value === 'Together');
  return page;
}

async function typeAtEnd(page: Page, text: string, newLine = false): Promise<void> {
  await page.getByTestId('page-editor').click();
  await page.keyboard.press('Control+End');
  if (newLine) await page.keyboard.press('Enter');
  await page.keyboard.type(text, { delay: 15 });
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('sharing a notebook', () => {
  it('shares, admits an editor and a reader, edits together and offline, shows carets and last editors, removes and stops', { timeout: 180_000 }, async () => {
    const { page: a } = await open();
    await a.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.renameNotebook(ctl.getState().notebook!, 'Team notes');
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'Together');
      await ctl.idle();
    });
    // A new page's title has the focus, so the outside rename shows in the tree.
    await a.getByTestId('page-item').filter({ hasText: 'Together' }).waitFor();

    // A: the name first, then sharing on, then two links.
    await a.getByTestId('share-button').click();
    await name(a, 'share-dialog', 'Ann');
    await a.getByTestId('share-on').click();
    await a.getByTestId('share-invites').waitFor({ timeout: 20_000 });
    await a.getByTestId('invite-create-edit').click();
    await a.getByTestId('invite-create-read').click();
    const editLink = await a.getByTestId('invite-link-edit').inputValue();
    const readLink = await a.getByTestId('invite-link-read').inputValue();
    expect(editLink).toMatch(/#i=[A-Za-z0-9_-]+&n=Ann$/);
    expect(readLink).not.toBe(editLink);
    await h.shot(a, 'sync', 'share-dialog');
    await a.keyboard.press('Escape');
    await a.getByTestId('sync-state').and(a.locator('[data-state="synced"]')).waitFor({ timeout: 20_000 });

    const b = await join(a, editLink, 'Bob');
    const c = await join(a, readLink, 'Cy');
    await c.getByTestId('readonly-banner').waitFor();
    await c.evaluate(() => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      return ctl.rename(ctl.getState().page!, 'Mine now');
    });
    await c.getByTestId('toast').filter({ hasText: 'This shared notebook is read-only for you.' }).waitFor();

    // A and B type into one paragraph at once, and B adds a page.
    await Promise.all([typeAtEnd(a, 'alpha '), typeAtEnd(b, 'beta ')]);
    await b.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'From Bob');
      await ctl.idle();
    });
    await b.getByTestId('page-item').filter({ hasText: 'Together' }).click();
    for (const p of [a, b, c]) await waitText(p, 'alpha', 'beta');
    for (const p of [a, c]) await p.getByTestId('page-item').filter({ hasText: 'From Bob' }).waitFor({ timeout: 20_000 });

    // B offline: edits stay there until it is back.
    await b.context().setOffline(true);
    await b.getByTestId('sync-state').and(b.locator('[data-state="offline"]')).waitFor({ timeout: 20_000 });
    await typeAtEnd(b, 'offline line', true);
    await b.context().setOffline(false);
    for (const p of [a, b, c]) await waitText(p, 'alpha', 'beta', 'offline line');
    await expect.poll(async () => new Set(await Promise.all([a, b, c].map(editorText))).size, { timeout: 10_000 }).toBe(1);
    // The status bar counts what came from the other devices too.
    for (const p of [a, b, c]) await expect.poll(() => p.getByTestId('words').textContent(), { timeout: 5000 }).toBe('4 words');

    // A sees B there: avatar, page dot, caret label and the last editor of B's line.
    await a.getByTestId('people-bar').getByTestId('person').and(a.locator('[data-name="Bob"]')).waitFor({ timeout: 20_000 });
    await a.getByTestId('remote-cursor').filter({ hasText: 'Bob' }).waitFor({ timeout: 20_000 });
    await a.getByTestId('page-item').filter({ hasText: 'Together' }).locator('[data-testid="page-dot"][title="Bob"]').waitFor();
    await h.shot(a, 'sync', 'remote-caret');
    await a.getByTestId('page-editor').locator(':scope > *').filter({ hasText: 'offline line' }).hover();
    await a.locator('[data-testid="last-editor"][aria-label="Edited by Bob, just now"]').waitFor({ timeout: 5000 });

    // A reload of B joins nothing again.
    await b.reload();
    await ready(b);
    await b.getByTestId('sync-state').waitFor({ timeout: 20_000 });
    expect(await b.evaluate(() => Object.keys((window as unknown as Win).__velkoraNotes.getState().shares).length)).toBe(1);
    await expect(b.getByTestId('join-waiting').count()).resolves.toBe(0);

    // A removes C, then stops sharing, through the ribbon's Share tab this time.
    await a.getByRole('tab', { name: 'Share' }).click();
    await a.getByRole('button', { name: 'Members' }).click();
    await a.getByTestId('member').and(a.locator('[data-name="Cy"]')).getByTestId('member-remove').click();
    await a.getByTestId('member-remove-ok').click();
    await c.getByTestId('removed-banner').waitFor({ timeout: 20_000 });
    await a.getByTestId('share-stop').click();
    await a.getByTestId('share-stop-confirm').click();
    await b.getByTestId('stopped-banner').waitFor({ timeout: 20_000 });
  });
});
