// The page editor in Chromium: real key presses on a page bound to the
// in-page notes core, and pictures of a rich page.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useHarness } from '../harness/browser';
import { richJson } from './fixtures';

const h = useHarness();

async function open(json: unknown, dark = false): Promise<Page> {
  const ctx = await h.context({ viewport: { width: 900, height: 1000 } });
  const page = await h.page(ctx);
  page.setDefaultTimeout(8000);
  await page.goto(`${h.url}/tests/pages/editor.html`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
  await page.evaluate(([j, d]) => (window as unknown as { __editor: { openPage(j: unknown, d: boolean): Promise<void> } }).__editor.openPage(j, d as boolean), [json, dark] as const);
  return page;
}

const page = {
  type: 'doc',
  content: [
    ...richJson.content.slice(0, 9),
    { type: 'paragraph', content: [{ type: 'text', text: 'A link to a deleted page: ' }, { type: 'pageLink', attrs: { pageId: 'gone', title: 'Old notes' } }] },
    ...richJson.content.slice(9),
  ],
};

describe('the page editor in the browser', () => {
  it('draws every node and mark', async () => {
    for (const dark of [false, true]) {
      const p = await open(page, dark);
      await expect.poll(() => p.locator('.notes-image-missing').count()).toBe(1);
      expect(await p.locator('a.page-link.broken').textContent()).toBe('Old notes');
      expect(await p.locator('[data-testid="tag-checkbox"]').getAttribute('aria-checked')).toBe('true');
      expect(await p.locator('.notes-attachment-icon').textContent()).toBe('PDF');
      await h.shot(p, 'editor', dark ? 'page-rich-dark' : 'page-rich');
    }
  });

  it('formats, lists, tags and undoes with real key presses', async () => {
    const p = await open({ type: 'doc', content: [{ type: 'paragraph' }] });
    await p.locator('.ProseMirror').focus();
    await p.keyboard.type('Hello world');
    await p.keyboard.press('Shift+Home');
    await p.keyboard.press('Control+b');
    await p.keyboard.press('End');
    await p.keyboard.press('Enter');
    await p.keyboard.press('Control+Shift+8');
    await p.keyboard.type('item');
    await p.keyboard.press('Enter');
    await p.keyboard.press('Tab');
    await p.keyboard.type('nested');
    await p.keyboard.press('Control+1');
    const html = await p.locator('.ProseMirror').innerHTML();
    expect(html).toContain('<strong>Hello world</strong>');
    expect(await p.locator('.ProseMirror ul ul li').textContent()).toContain('nested');
    expect(await p.locator('[data-testid="tag-checkbox"]').count()).toBe(1);
    await p.keyboard.press('Control+z');
    await p.keyboard.press('Control+z');
    await p.keyboard.press('Control+y');
    expect(await p.locator('.ProseMirror').textContent()).toContain('Hello world');
    await p.evaluate(() => (window as unknown as { __editor: { settle(): Promise<void> } }).__editor.settle());
  });

  it('holds a remote update back while an input method composes', async () => {
    const p = await open({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'abc' }] }] });
    type Api = { remoteEdit(t: string): Promise<void>; startPull(): Promise<number>; pulled(): Promise<string>; text(): string };
    const api = <K extends keyof Api>(k: K, ...a: unknown[]) => p.evaluate(([k, a]) => ((window as unknown as { __editor: Record<string, (...x: unknown[]) => unknown> }).__editor[k as string](...(a as unknown[]))), [k, a] as const) as ReturnType<Api[K]>;
    await p.locator('.ProseMirror').focus();
    await p.keyboard.press('End');
    const cdp = await p.context().newCDPSession(p);
    await cdp.send('Input.imeSetComposition', { text: 'か', selectionStart: 1, selectionEnd: 1 });
    await api('remoteEdit', 'XYZ');
    expect(await api('startPull')).toBe(1);
    await p.waitForTimeout(100);
    expect(await api('text')).not.toContain('XYZ');
    await cdp.send('Input.insertText', { text: 'か' });
    const text = await api('pulled');
    expect(text).toContain('XYZ');
    expect(text).toContain('か');
  });

  it('highlights find matches', async () => {
    const p = await open(page);
    const n = await p.evaluate(() => (window as unknown as { __editor: { find(q: string): number } }).__editor.find('o'));
    expect(n).toBeGreaterThan(3);
    expect(await p.locator('[data-testid="find-match"]').count()).toBeGreaterThan(3);
    await h.shot(p, 'editor', 'find-bar');
  });
});

