// The browser build shares through the relay on its own origin: the harness's
// server answers "/api/notes/ws", and a second profile joins from the link.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { useHarness } from '../harness/browser';

const h = useHarness();
type Win = { __velkoraNotes: NotesController };

async function started(page: Page): Promise<void> {
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('sharing in Chromium', () => {
  it('a notebook shared in one profile is joined from its link in another, over the page\'s own relay', async () => {
    const [a, b] = [await h.page(await h.context()), await h.page(await h.context())];
    await started(a);
    await started(b);
    const link = await a.evaluate(async () => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.setDisplayName('Ann');
      await ctl.shareNotebook();
      return ctl.createInvite('edit');
    });
    expect(link).toMatch(new RegExp(`^${h.url}/#i=[A-Za-z0-9_-]+&n=Ann$`));
    await a.waitForFunction(() => (window as unknown as Win).__velkoraNotes.share()?.phase === 'synced');
    const nb = await a.evaluate(() => (window as unknown as Win).__velkoraNotes.getState().notebook);
    await b.evaluate(async (hash) => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.setDisplayName('Bob');
      ctl.joinFromHash(hash);
    }, link!.slice(link!.indexOf('#')));
    await a.waitForFunction(() => (window as unknown as Win).__velkoraNotes.getState().joinRequests.length === 1);
    await a.evaluate(async (id) => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      await ctl.admitJoin(id!, ctl.getState().joinRequests[0].join.inviteId);
    }, nb);
    await b.waitForFunction((id) => (window as unknown as Win).__velkoraNotes.share(id!)?.phase === 'synced', nb);
    const tree = (p: Page) => p.evaluate((id) => (window as unknown as Win).__velkoraNotes.getState().notebooks.find((n) => n.summary.id === id)?.tree, nb);
    expect(await tree(b)).toEqual(await tree(a));
  });
});
