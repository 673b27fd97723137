import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
const ROOT = resolve(import.meta.dirname, '../../../../..');
type Win = { __velkoraNotes: NotesController };

/** Waits for the controller to finish starting and to write everything. */
async function ready(page: Page): Promise<void> {
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
}

/** What survives a reload: names, trees, selection and recent pages. */
function snapshot(page: Page) {
  return page.evaluate(() => {
    const s = (window as unknown as Win).__velkoraNotes.getState();
    return { known: s.known.map((k) => k.name), trees: s.notebooks.map((n) => n.tree), sel: [s.notebook, s.section, s.page], recent: s.recent.map((r) => r.docId) };
  });
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('the controller in Chromium', () => {
  it('the first start stores the welcome notebook in IndexedDB, selected; edits survive a reload', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    await page.goto(h.url);
    await ready(page);
    const first = await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const s = ctl.getState();
      const docs = await ctl.store.loadNotebook(s.notebook!);
      return { names: s.known.map((k) => k.name), selected: s.notebook === s.known[0].id, page: !!s.page, docs: docs.length, stored: await ctl.store.getMeta('notebooks') };
    });
    expect(first).toMatchObject({ names: ['My notebook'], selected: true, page: true });
    expect(first.docs).toBeGreaterThan(1);
    expect(first.stored).toEqual([expect.objectContaining({ name: 'My notebook', open: true })]);

    await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createSection('Trip');
      await ctl.createPage();
      await ctl.rename(ctl.getState().page!, 'Packing');
      await ctl.createPage({ sub: true });
      await ctl.createNotebook('Work');
      await ctl.selectNotebook(ctl.getState().known[0].id);
      await ctl.idle();
    });
    const before = await snapshot(page);
    const welcomeText = () =>
      page.evaluate(async () => {
        const ctl = (window as unknown as Win).__velkoraNotes;
        const doc = ctl.getState().notebooks[0].tree[0].children[0].pageDoc!;
        return JSON.stringify(await ctl.pageContent(doc));
      });
    expect(await welcomeText()).toContain('Getting started');
    await page.reload();
    await ready(page);
    expect(await snapshot(page)).toEqual(before);
    expect(await welcomeText()).toContain('Getting started');
    await h.shot(page, 'controller', 'after-reload');
  });

  it('a German first start names the welcome notebook in German', async () => {
    const ctx = await h.context({ locale: 'de-DE' });
    const page = await h.page(ctx);
    await page.goto(h.url);
    await ready(page);
    expect((await snapshot(page)).known).toEqual(['Mein Notizbuch']);
  });

  it('two tabs: "Use here" makes the first read-only and the second shows its edits', async () => {
    const ctx = await h.context();
    const first = await h.page(ctx);
    await first.goto(h.url);
    await ready(first);
    await first.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.createSection('From the first tab');
      await ctl.rename(ctl.getState().page!, 'Typed here');
    });
    const second = await h.page(ctx);
    await second.goto(h.url);
    await second.locator('[data-testid="tab-lock"][data-state="blocked"]').waitFor();
    expect(await second.evaluate(() => (window as unknown as Win).__velkoraNotes.getState().phase)).toBe('loading');
    await second.locator('[data-testid="tab-lock-use-here"]').click();
    await ready(second);
    const edits = await snapshot(first);
    await first.waitForFunction(() => (window as unknown as Win).__velkoraNotes.getState().readOnly);
    const refused = await first.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.rename(ctl.getState().page!, 'Not any more');
      return ctl.getState().error;
    });
    expect(refused).toBe('This tab is read-only: Notes is used in another tab.');
    expect((await snapshot(second)).trees).toEqual(edits.trees);
  });

  it('imports a Markdown file and a .docx through the worker; backup, clearing and restore give the same tree', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    await page.goto(h.url);
    await ready(page);
    const docx = [...readFileSync(resolve(ROOT, 'libs/fmt-docx/tests/data/text.docx'))];
    const result = await page.evaluate(async (docx) => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.importFiles([
        { name: 'Ideas.md', bytes: new TextEncoder().encode('# Ideas\n\nfirst idea\n') },
        { name: 'text.docx', bytes: Uint8Array.from(docx) },
      ]);
      return ctl.getState().importResult;
    }, docx);
    expect(result?.files.map((f) => [f.name, f.error ?? null])).toEqual([['Ideas.md', null], ['text.docx', null]]);
    expect(result?.pages).toBe(2);
    const before = await snapshot(page);
    const after = await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const backup = (await ctl.exportBackup())!;
      await ctl.clearLocalData();
      const cleared = ctl.getState().known.length;
      await ctl.importBackup(backup.bytes);
      await ctl.idle();
      return { name: backup.name, cleared, error: ctl.getState().error };
    });
    expect(after).toEqual({ name: 'My notebook.vnotes', cleared: 0, error: null });
    expect((await snapshot(page)).trees).toEqual(before.trees);
    await page.reload();
    await ready(page);
    expect((await snapshot(page)).trees).toEqual(before.trees);
  });

  it('a long import cancelled in the middle leaves a result marked cancelled', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    await page.goto(h.url);
    await ready(page);
    const res = await page.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const big = '# Long\n\n' + 'Many words in a paragraph. '.repeat(40_000);
      const files = [{ name: 'a.md', bytes: new TextEncoder().encode('# A\n') }, ...[1, 2, 3].map((i) => ({ name: `big${i}.md`, bytes: new TextEncoder().encode(big) }))];
      const off = ctl.subscribe(() => {
        if (ctl.getState().busy?.label.includes('big2')) ctl.cancelBusy();
      });
      await ctl.importFiles(files);
      off();
      return { result: ctl.getState().importResult, busy: ctl.getState().busy };
    });
    expect(res.busy).toBeNull();
    expect(res.result?.cancelled).toBe(true);
    expect(res.result?.files.map((f) => f.name)).toEqual(['a.md', 'big1.md']);
  });
});
