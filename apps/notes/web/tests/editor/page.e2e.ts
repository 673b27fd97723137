// The page view in the real window: find, page links, ticking, outside pastes
// and drops, and the notebook search box.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import { useHarness } from '../harness/browser';
import { freshPage, openNotes, type NotesWindow } from '../harness/notesApp';

const h = useHarness();
type Win = NotesWindow & { __trap?: unknown };

const open = () => openNotes(h);

const editorText = (page: Page) => page.getByTestId('page-editor').textContent();

describe.runIf(builtModule('virtual:velkora-notes-core'))('the page view', () => {
  it('Mod+F finds with counts, "[[" links a page, and a ticked to-do stays ticked', async () => {
    const page = await open();
    await freshPage(page, 'Errands', ['post the parcel', 'buy a parcel box']);
    await page.keyboard.press('Control+f');
    await page.getByTestId('find-input').fill('parcel');
    await expect.poll(() => page.getByTestId('find-count').textContent()).toMatch(/\b2\b/);
    await expect.poll(() => page.locator('[data-testid="find-match"]').count()).toBe(2);
    await h.shot(page, 'editor', 'find-bar');
    await page.keyboard.press('Escape');
    await page.getByTestId('find-bar').waitFor({ state: 'detached' });

    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('see [[');
    const picker = page.getByTestId('page-picker');
    await picker.waitFor();
    await page.keyboard.type('Welcome');
    await page.keyboard.press('Enter');
    await picker.waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.ProseMirror a.page-link').textContent()).toBe('Welcome to Velkora Notes');

    await page.keyboard.press('Enter');
    await page.keyboard.type('call the bank');
    await page.keyboard.press('Control+1');
    const box = page.locator('[data-testid="tag-checkbox"]');
    await box.click();
    await expect.poll(() => box.getAttribute('aria-checked')).toBe('true');
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    await page.reload();
    await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
    await expect.poll(() => page.getByTestId('page-title').inputValue()).toBe('Errands');
    await expect.poll(() => page.locator('[data-testid="tag-checkbox"]').getAttribute('aria-checked')).toBe('true');
    expect(await page.locator('.ProseMirror a.page-link').textContent()).toBe('Welcome to Velkora Notes');
  });

  it('pasted foreign HTML runs nothing and keeps its text; a 30 MB drop is refused while a picture and an SVG go in', async () => {
    const page = await open();
    await freshPage(page, 'Outside', ['start']);
    await page.evaluate(() => {
      const html = '<p>Safe <b>words</b><img src=x onerror="window.__trap=1"><script>window.__trap=2</script>'
        + '<a href="javascript:window.__trap=3">link</a><iframe src="javascript:parent.__trap=4"></iframe></p>';
      const data = new DataTransfer();
      data.setData('text/html', html);
      data.setData('text/plain', 'Safe words link');
      document.querySelector('[data-testid="page-editor"]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => editorText(page)).toContain('Safe words');
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as Win).__trap ?? null)).toBeNull();
    expect(await page.locator('.ProseMirror script, .ProseMirror iframe, .ProseMirror [onerror]').count()).toBe(0);
    expect(await page.locator('.ProseMirror a[href^="javascript:"]').count()).toBe(0);

    await page.evaluate(() => {
      // The smallest PNG: one transparent pixel.
      const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
      const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>window.__trap=5</script></svg>';
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(30 * 1024 * 1024)], 'huge.bin', { type: 'application/octet-stream' }));
      data.items.add(new File([png], 'dot.png', { type: 'image/png' }));
      data.items.add(new File([svg], 'drawing.svg', { type: 'image/svg+xml' }));
      const target = document.querySelector('[data-testid="page-editor"] p')!;
      const r = target.getBoundingClientRect();
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: r.left + 5, clientY: r.top + 5, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('huge.bin');
    await expect.poll(() => page.locator('.ProseMirror .notes-image img').count()).toBe(1);
    await expect.poll(() => page.locator('.ProseMirror .notes-attachment').textContent()).toContain('drawing.svg');
    expect(await page.evaluate(() => (window as unknown as Win).__trap ?? null)).toBeNull();
    // An SVG can run script: "Open" downloads it instead of showing it in the page's origin.
    const download = page.waitForEvent('download');
    const popups: unknown[] = [];
    page.context().on('page', (p) => popups.push(p));
    await page.getByTestId('attachment-open').click();
    expect((await download).suggestedFilename()).toBe('drawing.svg');
    expect(popups).toEqual([]);
  });

  it('the search box answers while typing and opens a hit', async () => {
    const page = await open();
    await freshPage(page, 'Garden', ['plant the tulip bulbs in October']);
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    await page.getByTestId('search-input').fill('tulip');
    const results = page.getByTestId('search-results');
    await results.waitFor();
    await expect.poll(() => results.textContent()).toContain('Garden');
    await h.shot(page, 'editor', 'search-results');
    await results.getByText('Garden').first().click();
    await expect.poll(() => page.getByTestId('page-title').inputValue()).toBe('Garden');
  });
});
