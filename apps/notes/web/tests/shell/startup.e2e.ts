import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { LANGUAGES } from '../../src/i18n/languages';
import { useHarness } from '../harness/browser';
import { builtModule } from '../../wasm-modules';

const h = useHarness();
const LOCALE_MODULE = new RegExp(`/assets/(${LANGUAGES.map((l) => l.id).join('|')})-[A-Za-z0-9_-]{8}\\.js$`);

async function frame(page: Page, lock = 'active') {
  await page.locator(`[data-testid="app-frame"][data-lock="${lock}"]`).waitFor();
  return page.locator('[data-testid="app-frame"]');
}

describe('start-up in Chromium', () => {
  it('renders and holds the lock; a second tab is blocked until "Use here" moves the lock', async () => {
    const ctx = await h.context();
    const first = await h.page(ctx);
    await first.goto(h.url);
    expect(await (await frame(first)).getAttribute('data-store')).toBe('indexeddb');
    expect(await first.locator('html').getAttribute('lang')).toBe('en');

    const second = await h.page(ctx);
    await second.goto(h.url);
    const dialog = second.locator('[data-testid="tab-lock"]');
    await dialog.waitFor();
    expect(await dialog.getAttribute('data-state')).toBe('blocked');
    expect(await second.locator('#tab-lock-title').textContent()).toBe('Notes is open in another tab');
    expect(await first.locator('[data-testid="tab-lock"]').count()).toBe(0);
    await h.shot(second, 'shell', 'tab-lock-blocked');

    await second.locator('[data-testid="tab-lock-use-here"]').click();
    await first.locator('[data-testid="tab-lock"][data-state="lost"]').waitFor();
    await frame(second);
    expect(await second.locator('[data-testid="tab-lock"]').count()).toBe(0);
    expect(await first.locator('#tab-lock-title').textContent()).toBe('Notes is now used in another tab');

    // Using the lost tab again reloads it; the fresh page finds no active tab.
    await first.locator('[data-testid="tab-lock-use-here"]').click();
    await second.locator('[data-testid="tab-lock"][data-state="lost"]').waitFor();
    await first.waitForLoadState('load');
    await frame(first);
    expect(await first.locator('[data-testid="tab-lock"]').count()).toBe(0);
  });

  it.each([
    ['a stored "fr"', { stored: 'fr' }, 'fr', 2],
    ['a stored "de"', { stored: 'de' }, 'de', 0],
    ['a pt-BR browser', { locale: 'pt-BR' }, 'pt', 2],
    ['an en-US browser', { locale: 'en-US' }, 'en', 0],
  ])('%s: html lang and the locale modules loaded', async (_name, opt: { stored?: string; locale?: string }, lang, modules) => {
    const ctx = await h.context(opt.locale ? { locale: opt.locale } : {});
    if (opt.stored) await ctx.addInitScript((id) => localStorage.setItem('velkora.locale', id), opt.stored);
    const page = await h.page(ctx);
    const loaded: string[] = [];
    page.on('request', (r) => {
      if (LOCALE_MODULE.test(new URL(r.url()).pathname)) loaded.push(new URL(r.url()).pathname);
    });
    await page.goto(h.url);
    await frame(page);
    await page.waitForLoadState('networkidle');
    expect(await page.locator('html').getAttribute('lang')).toBe(lang);
    expect(loaded.length).toBe(modules);
    for (const p of loaded) expect(p.startsWith(`/assets/${lang}-`)).toBe(true);
  });

  it.skipIf(!builtModule('virtual:velkora-engine'))('the engine module is fetched and instantiated before the first render', async () => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    const wasm: number[] = [];
    page.on('response', (r) => {
      if (/\/assets\/mavo-js-[A-Za-z0-9_-]{8}\.wasm$/.test(new URL(r.url()).pathname)) wasm.push(r.status());
    });
    await page.goto(h.url);
    await frame(page);
    expect(wasm).toEqual([200]);
  });

  it('without IndexedDB the memory store is chosen and the page starts', async () => {
    const ctx = await h.context();
    await ctx.addInitScript(() => Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true }));
    const page = await h.page(ctx);
    await page.goto(h.url);
    expect(await (await frame(page)).getAttribute('data-store')).toBe('memory');
  });

  it('a blocked tab in German shows the dialog in German', async () => {
    const ctx = await h.context();
    await ctx.addInitScript(() => localStorage.setItem('velkora.locale', 'de'));
    const first = await h.page(ctx);
    await first.goto(h.url);
    await frame(first);
    const second = await h.page(ctx);
    await second.goto(h.url);
    await second.locator('[data-testid="tab-lock"][data-state="blocked"]').waitFor();
    expect(await second.locator('[data-testid="tab-lock-use-here"]').textContent()).toBe('Hier verwenden');
  });
});
