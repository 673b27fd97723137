// The page view at its edges, in the real window: column widths dragged, pictures
// whose bytes are gone, oversized and broken pictures, huge and deep pastes, and the
// search box under fast typing and slow answers.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import { useHarness } from '../harness/browser';
import { freshPage, openNotes, type NotesWindow } from '../harness/notesApp';

const h = useHarness();
type Win = NotesWindow & { __calls?: string[]; __answered?: string[]; __trap?: unknown };

const editor = (page: Page) => page.getByTestId('page-editor');

/** Dispatches a paste of the given flavours (and files) at the caret, as the clipboard would. */
async function paste(page: Page, flavours: Record<string, string>): Promise<void> {
  await page.evaluate((f) => {
    const data = new DataTransfer();
    for (const [type, text] of Object.entries(f)) data.setData(type, text);
    document.querySelector('[data-testid="page-editor"]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, flavours);
}

async function reload(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
  await page.reload();
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await editor(page).waitFor();
}

describe.runIf(builtModule('virtual:velkora-notes-core'))('the page view at its edges', () => {
  it('a dragged column border sets the width, which survives a reload', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Budget', ['costs']);
    await page.keyboard.press('Enter');
    await page.getByTestId('ribbon-tab-insert').click();
    await page.getByTestId('ribbon-notes.table').click();
    await page.getByTestId('table-cell-2-3').hover();
    await page.getByTestId('table-cell-2-3').click();
    const first = editor(page).locator('table tr').first().locator('th, td').first();
    await first.waitFor();
    await page.keyboard.type('item');
    const widthOf = () => first.evaluate((el) => Math.round(el.getBoundingClientRect().width));
    /** Drags the border between the first two columns, grabbed a little inside the first cell. */
    async function dragBorder(dx: number): Promise<void> {
      const box = (await first.boundingBox())!;
      const x = box.x + box.width - 2, y = box.y + box.height / 2;
      await page.mouse.move(x - 20, y);
      await page.mouse.move(x, y, { steps: 4 });
      await editor(page).locator('.column-resize-handle').first().waitFor();
      await page.mouse.down();
      await page.mouse.move(x + dx, y, { steps: 8 });
      await page.mouse.up();
    }
    const before = await widthOf();
    await dragBorder(120);
    const dragged = await widthOf();
    expect(dragged).toBeGreaterThan(before + 100);
    await h.shot(page, 'editor', 'table-resized');

    await reload(page);
    await expect.poll(() => page.getByTestId('page-title').inputValue()).toBe('Budget');
    expect(Math.abs((await widthOf()) - dragged)).toBeLessThanOrEqual(2);
    expect(await first.textContent()).toBe('item');
    // No column gets narrower than 40 px.
    await dragBorder(-1000);
    await expect.poll(widthOf).toBeLessThanOrEqual(42);
    expect(await widthOf()).toBeGreaterThanOrEqual(40);
  });

  it('a picture whose bytes are not stored shows its notice, no error, and the page stays editable', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Trip', ['photos:']);
    // Copied from a page of another notebook: the editor's own markup, blobs this notebook never stored.
    const blob = (c: string) => c.repeat(64);
    await paste(page, {
      'text/html': `<figure data-pm-slice="0 0 []" data-blob="${blob('a')}" data-alt="Harbour" class="notes-image">🖼 Harbour</figure>`
        + `<figure data-blob="${blob('b')}" data-alt="" class="notes-image">🖼 </figure><p>after</p>`,
      'text/plain': 'photos:',
    });
    const missing = editor(page).locator('.notes-image-missing');
    await expect.poll(() => missing.allTextContents()).toEqual(['🖼 Harbour', '🖼 picture not stored in this browser']);
    await editor(page).locator('p', { hasText: 'after' }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' the boats');
    await h.shot(page, 'editor', 'picture-missing');
    expect(await page.getByTestId('toast').count()).toBe(0);

    await reload(page);
    await expect.poll(() => missing.allTextContents()).toEqual(['🖼 Harbour', '🖼 picture not stored in this browser']);
    expect(await editor(page).locator('p', { hasText: 'after the boats' }).count()).toBe(1);
    expect(await editor(page).locator('.notes-image img[src]').count()).toBe(0);
    expect(await page.getByTestId('toast').count()).toBe(0);
  });

  it('the search box sends one query for fast typing and never shows an older, slower answer', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Garden', ['tulip bulbs in October']);
    await freshPage(page, 'Kitchen', ['tulip vase beside the onion basket']);
    await page.evaluate(async () => {
      const w = window as unknown as Win;
      await w.__velkoraNotes.idle();
      // Every query is counted; the one for "tulip" answers late.
      const search = w.__velkoraNotes.search.bind(w.__velkoraNotes);
      w.__calls = [];
      w.__answered = [];
      w.__velkoraNotes.search = async (query, ...rest) => {
        w.__calls!.push(query);
        const hits = await search(query, ...rest);
        if (query === 'tulip') await new Promise((r) => setTimeout(r, 1200));
        w.__answered!.push(query);
        return hits;
      };
    });
    const calls = () => page.evaluate(() => (window as unknown as Win).__calls!);
    const hits = page.getByTestId('search-hit');
    await page.getByTestId('search-input').click();
    await page.keyboard.type('tulip', { delay: 30 });
    await expect.poll(calls).toEqual(['tulip']);
    await page.waitForTimeout(200);
    for (let i = 0; i < 5; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type('onion', { delay: 30 });
    await expect.poll(calls).toEqual(['tulip', 'onion']);
    await expect.poll(() => hits.allTextContents()).toHaveLength(1);
    // The late "tulip" answer lands now and changes nothing.
    await expect.poll(() => page.evaluate(() => (window as unknown as Win).__answered!)).toEqual(['onion', 'tulip']);
    await page.waitForTimeout(100);
    expect(await hits.count()).toBe(1);
    expect(await hits.first().textContent()).toContain('Kitchen');
    expect(await calls()).toEqual(['tulip', 'onion']);
    await h.shot(page, 'editor', 'search-stale');
  });

  it('an oversized picture picked is scaled down; a size bomb pasted and a cut JPEG dropped become files', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Pictures', ['shots']);
    // A 5000 × 2500 px PNG, drawn in the page.
    const big = await page.evaluate(async () => {
      const c = new OffscreenCanvas(5000, 2500);
      const g = c.getContext('2d')!;
      g.fillStyle = '#3a7'; g.fillRect(0, 0, 5000, 2500);
      g.fillStyle = '#fc3'; g.fillRect(1000, 500, 3000, 1500);
      const b = new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer());
      return btoa(Array.from(b, (x) => String.fromCharCode(x)).join(''));
    });
    await page.getByTestId('ribbon-tab-insert').click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('ribbon-notes.picture').click();
    await (await chooser).setFiles({ name: 'poster.png', mimeType: 'image/png', buffer: Buffer.from(big, 'base64') });
    const img = editor(page).locator('.notes-image img');
    await expect.poll(() => img.evaluate((el: HTMLImageElement) => [el.width, el.naturalWidth, el.naturalHeight])).toEqual([680, 4096, 2048]);
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('“poster.png” was larger than 4096 pixels and was stored scaled down.');

    await editor(page).locator('p', { hasText: 'shots' }).click();
    await page.keyboard.press('End');
    await page.evaluate(() => {
      // A PNG whose header claims 100,000 × 100,000 px: its decoding is never tried.
      const bomb = new Uint8Array(64);
      bomb.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82]);
      new DataView(bomb.buffer).setUint32(16, 100_000);
      new DataView(bomb.buffer).setUint32(20, 100_000);
      bomb.set([8, 6, 0, 0, 0], 24);
      const data = new DataTransfer();
      data.items.add(new File([bomb], 'bomb.png', { type: 'image/png' }));
      document.querySelector('[data-testid="page-editor"]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const files = editor(page).locator('.notes-attachment');
    await expect.poll(() => files.locator('.notes-attachment-name').allTextContents()).toEqual(['bomb.png']);

    await page.evaluate(async () => {
      // A photo-like JPEG cut off after its first third, and an empty file.
      const c = new OffscreenCanvas(400, 300);
      const g = c.getContext('2d')!;
      for (let i = 0; i < 400; i += 4) { g.fillStyle = `hsl(${i},70%,50%)`; g.fillRect(i, 0, 4, 300); }
      const whole = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.95 })).arrayBuffer());
      const data = new DataTransfer();
      data.items.add(new File([whole.slice(0, Math.floor(whole.length / 3))], 'cut.jpg', { type: 'image/jpeg' }));
      data.items.add(new File([], 'empty.png', { type: 'image/png' }));
      const target = document.querySelector('[data-testid="page-editor"] p')!;
      const r = target.getBoundingClientRect();
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: r.left + 5, clientY: r.top + 5, bubbles: true, cancelable: true }));
    });
    // Both go in after the block under the drop point, in their order; Chromium cannot decode the cut JPEG.
    await expect.poll(() => files.locator('.notes-attachment-name').allTextContents()).toEqual(['cut.jpg', 'empty.png', 'bomb.png']);
    expect(await files.locator('.notes-attachment-size').allTextContents()).toEqual([expect.stringMatching(/KB$/), '0 B', '64 B']);
    expect(await img.count()).toBe(1);
    await h.shot(page, 'editor', 'pictures-oversized');
  });

  it('a 10,000-deep and a 20 MB pasted HTML go through the converter, land whole and run nothing', async () => {
    const page = await openNotes(h);
    await freshPage(page, 'Pastes', ['top', '']);
    const deep = '<div>'.repeat(10_000) + 'deep <b>inside</b><img src=x onerror="window.__trap=1">' + '</div>'.repeat(10_000);
    await paste(page, { 'text/html': deep, 'text/plain': 'plain flavour' });
    // The converter simplifies such nesting: the text lands from the HTML, its structure flattened.
    await expect.poll(() => editor(page).locator('p', { hasText: 'deep inside' }).count()).toBe(1);
    expect(await editor(page).getByText('plain flavour').count()).toBe(0);
    expect(await editor(page).locator('strong').count()).toBe(0);
    expect(await page.getByTestId('toast').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as Win).__trap ?? null)).toBeNull();
    await page.keyboard.type(' and after');
    await expect.poll(() => editor(page).locator('p', { hasText: 'deep inside and after' }).count()).toBe(1);
    await h.shot(page, 'editor', 'paste-deep');
    await page.keyboard.press('Enter');

    // About 20 MB: 21,905 paragraphs of some 900 characters, a script and a trap at the end.
    const lines = await page.evaluate(() => {
      const body = ' Lorem ipsum dolor sit amet, consectetur adipiscing elit.'.repeat(16);
      const n = Math.ceil(20e6 / (body.length + 12));
      const html = Array.from({ length: n }, (_, i) => `<p>${i}${body}</p>`).join('') + '<script>window.__trap=2</script><img src=x onerror="window.__trap=3">';
      const data = new DataTransfer();
      data.setData('text/html', html);
      data.setData('text/plain', 'fallback');
      document.querySelector('[data-testid="page-editor"]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      return n;
    });
    const last = editor(page).locator('p').last();
    await expect.poll(() => last.evaluate((el) => el.textContent!.split(' ', 1)[0]), { timeout: 60_000 }).toBe(String(lines - 1));
    // Typing goes on at the end of the paste, and the page is saved.
    await page.keyboard.type(' the end');
    await expect.poll(() => last.evaluate((el) => el.textContent!.endsWith('elit. the end'))).toBe(true);
    await page.evaluate(() => (window as unknown as Win).__velkoraNotes.idle());
    expect(await editor(page).locator('p').count()).toBe(lines + 2);
    expect(await editor(page).locator('p').nth(2).evaluate((el) => el.textContent!.slice(0, 12))).toBe('0 Lorem ipsu');
    expect(await page.evaluate(() => (window as unknown as Win).__trap ?? null)).toBeNull();
    await expect.poll(() => page.getByTestId('save-state').getAttribute('data-state')).toBe('saved');
    await h.shot(page, 'editor', 'paste-huge');
  }, 90_000);
});
