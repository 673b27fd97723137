// The print panel and its preview on the kit's test page, in Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

const h = useHarness();

async function open(width = 1200, height = 800): Promise<Page> {
  const page = await h.page(await h.context({ viewport: { width, height } }));
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=print`);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}
const kitLog = (page: Page) => page.evaluate(() => (window as unknown as { __kitLog?: string[] }).__kitLog ?? []);
const count = (page: Page) => page.textContent('[data-testid=print-page-count]');
const visibleSheets = (page: Page) =>
  page.frameLocator('[data-testid=print-preview]').locator('.vk-print-page:not(.vk-preview-off)').allTextContents();

describe('the print panel', () => {
  it('is disabled with "Preparing…" before a document exists, then previews one sheet at a time', async () => {
    const page = await open();
    expect(await page.isDisabled('[data-testid=print-button]')).toBe(true);
    expect(await page.getAttribute('[data-testid=print-button]', 'title')).toBe('Preparing…');
    expect(await page.textContent('[data-testid=print-preview-status]')).toBe('Preparing preview…');
    await page.waitForSelector('[data-testid=print-preview][data-pages="5"]');
    expect(await page.isEnabled('[data-testid=print-button]')).toBe(true);
    await page.waitForFunction(() => !document.querySelector('[data-testid=print-preview-status]'));
    expect(await count(page)).toBe('Page 1 of 5');
    expect(await visibleSheets(page)).toEqual(['Sheet 1']);
    await page.click('[data-testid=print-next]');
    await page.focus('.vk-preview-box');
    await page.keyboard.press('PageDown');
    expect(await count(page)).toBe('Page 3 of 5');
    expect(await visibleSheets(page)).toEqual(['Sheet 3']);
  });

  it('a range of 2-3 previews and prints two sheets; an invalid one disables both buttons until All pages', async () => {
    const page = await open();
    await page.waitForSelector('[data-testid=print-preview][data-pages="5"]');
    await page.fill('[data-testid=print-range]', '2-3');
    expect(await page.isChecked('[data-testid=print-pages-choice]')).toBe(true);
    await page.waitForSelector('[data-testid=print-preview][data-pages="2"]');
    expect(await count(page)).toBe('Page 1 of 2');
    expect(await visibleSheets(page)).toEqual(['Sheet 2']);
    await page.click('[data-testid=print-export-pdf]');
    await page.fill('[data-testid=print-range]', '3-1');
    expect(await page.textContent('[data-testid=print-error]')).toBe('"3-1" is not a valid range');
    expect(await page.isDisabled('[data-testid=print-button]')).toBe(true);
    expect(await page.isDisabled('[data-testid=print-export-pdf]')).toBe(true);
    await page.check('[data-testid=print-all]');
    expect(await page.locator('[data-testid=print-error]').count()).toBe(0);
    expect(await page.isEnabled('[data-testid=print-button]')).toBe(true);
    expect(await kitLog(page)).toEqual(['pdf 2']);
  });

  it('pressing Print twice quickly prints once', async () => {
    const page = await open();
    await page.waitForSelector('[data-testid=print-preview][data-pages="5"]');
    await page.evaluate(() => {
      const b = document.querySelector<HTMLButtonElement>('[data-testid=print-button]')!;
      b.click();
      b.click();
    });
    await page.waitForFunction(() => (window as unknown as { __kitLog?: string[] }).__kitLog?.length === 1);
    await page.waitForTimeout(500);
    expect(await kitLog(page)).toEqual(['print 5']);
  });

  it('keeps the old document while rebuilding, shows a failure, and clamps the sheet when the document shrinks', async () => {
    const page = await open();
    await page.waitForSelector('[data-testid=print-preview][data-pages="5"]');
    await page.click('[data-testid=print-next]');
    await page.click('[data-testid=print-next]');
    await page.click('[data-testid=print-next]');
    await page.selectOption('select[aria-label=Sheets]', '1');
    expect(await page.textContent('[data-testid=print-preview-status]')).toBe('Preparing preview…');
    expect(await page.getAttribute('[data-testid=print-preview]', 'data-pages')).toBe('5');
    await page.waitForSelector('[data-testid=print-preview][data-pages="1"]');
    expect(await count(page)).toBe('Page 1 of 1');
    await page.selectOption('select[aria-label=Sheets]', '0');
    await page.waitForFunction(() => document.querySelector('[data-testid=print-page-count]')?.textContent === '0 pages');
    expect(await page.getAttribute('[data-testid=print-button]', 'title')).toBe('Nothing to print');
    await page.selectOption('select[aria-label=Sheets]', '-1');
    await page.waitForSelector('[data-testid=print-error]');
    expect(await page.textContent('[data-testid=print-error]')).toBe('Broken page');
  });

  it('zooms the sheet to the preview box, within 5 % and 150 %', async () => {
    const zoomOf = (page: Page) => page.frameLocator('[data-testid=print-preview]').locator('html').evaluate((el) => Number((el as HTMLElement).style.zoom));
    for (const [w, hgt, lo, hi] of [
      [1200, 800, 0.5, 1],
      [1200, 3000, 1, 1.5],
    ] as const) {
      const page = await open(w, hgt);
      await page.waitForSelector('[data-testid=print-preview][data-pages="5"]');
      await page.waitForFunction(() => {
        const f = document.querySelector<HTMLIFrameElement>('[data-testid=print-preview]');
        return !!f?.contentDocument?.documentElement.style.zoom;
      });
      const z = await zoomOf(page);
      expect(z).toBeGreaterThan(lo);
      expect(z).toBeLessThanOrEqual(hi);
    }
  });
});

describe('the print root', () => {
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });
  it.each([
    ['A4', 'portrait', [595, 842]],
    ['A4', 'landscape', [842, 595]],
    ['Letter', 'portrait', [612, 792]],
    ['Letter', 'landscape', [792, 612]],
  ] as const)('%s %s prints one PDF page per sheet of that size, with every sheet\'s text', async (paper, orientation, size) => {
    const page = await h.page(await h.context({ viewport: { width: 1000, height: 700 }, colorScheme: 'dark' }));
    await page.goto(`${h.url}/tests/pages/kit.html?fixture=printroot&paper=${paper}&orientation=${orientation}&sheets=3&theme=dark`);
    await page.waitForSelector('body[data-ready=true]');
    await page.click('[data-testid=print-root]');
    await page.waitForSelector('#velkora-print-root', { state: 'attached' });
    expect(await page.locator('#velkora-print-root').isVisible()).toBe(false);
    const dir = mkdtempSync(join(tmpdir(), 'vk-print-'));
    const file = join(dir, 'out.pdf');
    writeFileSync(file, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    const info = run('pdfinfo', [file]);
    expect(info).toMatch(/Pages:\s+3\n/);
    const [, w, hgt] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info)!;
    expect(Math.abs(Number(w) - size[0])).toBeLessThan(1);
    expect(Math.abs(Number(hgt) - size[1])).toBeLessThan(1);
    const text = run('pdftotext', ['-layout', file, '-']);
    for (let i = 1; i <= 3; i++) expect(text).toContain(`Sheet ${i} of ${paper} ${orientation}`);
    expect(text).not.toContain("The window's own content");
    // The desktop's print dialog may still read the root for a while; a second print replaces it.
    await page.click('[data-testid=print-root]');
    expect(await page.locator('#velkora-print-root').count()).toBe(1);
  });
});

describe('the text layout', () => {
  it('continues a paragraph and a table taller than a sheet on the next sheets, losing and repeating no line', async () => {
    const page = await h.page(await h.context({ viewport: { width: 1000, height: 700 } }));
    await page.goto(`${h.url}/tests/pages/kit.html?fixture=textlayout`);
    await page.waitForSelector('body[data-ready=true]');
    await page.click('[data-testid=layout]');
    await page.waitForSelector('#velkora-print-root', { state: 'attached' });
    const sheets = await page.evaluate(() => (window as unknown as { __sheets: number }).__sheets);
    const dir = mkdtempSync(join(tmpdir(), 'vk-layout-'));
    const file = join(dir, 'out.pdf');
    writeFileSync(file, await page.pdf({ preferCSSPageSize: true }));
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    expect(info).toMatch(new RegExp(`Pages:\\s+${sheets}\\n`));
    expect(sheets).toBeGreaterThanOrEqual(6);
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
    for (const s of ['Long page', 'First paragraph of the page.', 'A table', 'Last paragraph of the page.']) expect(text).toContain(s);
    for (let i = 1; i <= 150; i++) expect(text.split(`L${String(i).padStart(3, '0')} `).length - 1, `line ${i}`).toBe(1);
    for (let i = 1; i <= 120; i++) expect(text.match(new RegExp(`Row ${i}\\b`, 'g'))?.length, `row ${i}`).toBe(1);
    // Printed, every line of a sliced block lies wholly inside its window or wholly outside it.
    await page.emulateMedia({ media: 'print' });
    const cutLines = await page.evaluate(() => {
      const bad: string[] = [];
      for (const slice of document.querySelectorAll('#velkora-print-root .np-slice')) {
        const win = slice.getBoundingClientRect();
        const range = document.createRange();
        const walker = document.createTreeWalker(slice, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          range.selectNodeContents(n);
          for (const r of range.getClientRects()) {
            const inside = r.top >= win.top - 0.5 && r.bottom <= win.bottom + 0.5;
            const outside = r.bottom <= win.top + 0.5 || r.top >= win.bottom - 0.5;
            if (!inside && !outside) bad.push(n.textContent ?? '');
          }
        }
      }
      return bad;
    });
    expect(cutLines).toEqual([]);
  });
});

describe('the notes print view', () => {
  it('previews the page laid out into sheets; a section adds its pages; without a page it is disabled', async () => {
    const page = await h.page(await h.context({ viewport: { width: 1200, height: 800 } }));
    await page.goto(`${h.url}/tests/pages/kit.html?fixture=notesprint`);
    await page.waitForSelector('[data-testid=print-preview]');
    const pagesOf = () => page.getAttribute('[data-testid=print-preview]', 'data-pages').then(Number);
    const one = await pagesOf();
    expect(one).toBeGreaterThanOrEqual(2);
    await page.waitForFunction(() => !document.querySelector('[data-testid=print-preview-status]'));
    await h.shot(page, 'ui-kit', 'backstage-print');
    await page.selectOption('select[aria-label=Print]', 'section');
    await page.waitForFunction((n) => Number(document.querySelector('[data-testid=print-preview]')?.getAttribute('data-pages')) === n + 1, one);
    await page.selectOption('select[aria-label="Paper size"]', 'Letter');
    await page.selectOption('select[aria-label=Orientation]', 'landscape');
    await page.waitForFunction(() => !document.querySelector('[data-testid=print-preview-status]'));
    expect(await page.frameLocator('[data-testid=print-preview]').locator('.vk-print-page').first().evaluate((el) => [el.clientWidth, el.clientHeight])).toEqual([1056, 816]);
    const none = await h.page(await h.context());
    await none.goto(`${h.url}/tests/pages/kit.html?fixture=notesprint&nopage=1`);
    await none.waitForSelector('[data-testid=print-error]');
    expect(await none.textContent('[data-testid=print-error]')).toBe('Open a page to print it.');
    expect(await none.isDisabled('[data-testid=print-button]')).toBe(true);
  });

  it.each([
    [1200, true],
    [300, false],
  ])('a canvas %i px wide is scaled down: %s (never up)', async (width, down) => {
    const page = await h.page(await h.context({ viewport: { width: 1600, height: 1000 } }));
    await page.goto(`${h.url}/tests/pages/kit.html?fixture=canvas&width=${width}`);
    await page.waitForSelector('body[data-ready=true]');
    await page.click('[data-testid=layout]');
    const doc = await page.evaluate(() => (window as unknown as { __canvasDoc: { pages: string[] } }).__canvasDoc);
    const scale = Number(/scale\(([\d.]+)\)/.exec(doc.pages[0])![1]);
    const printable = (210 / 25.4 - 1) * 96;
    if (down) expect(scale).toBeCloseTo(printable / width, 2);
    else expect(scale).toBe(1);
    expect(doc.pages[0]).not.toContain('canvas-chrome');
    expect(doc.pages[0]).not.toContain('data-testid="canvas-surface"');
    const dir = mkdtempSync(join(tmpdir(), 'vk-canvas-'));
    const file = join(dir, 'out.pdf');
    writeFileSync(file, await page.pdf({ preferCSSPageSize: true }));
    expect(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' })).toContain('Canvas text block');
  });
});
