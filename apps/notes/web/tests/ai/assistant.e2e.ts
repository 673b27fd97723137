// The assistant in Chromium: the real editor, pane and Options dialog on a
// test-only page, answered by the fake provider on 127.0.0.1.
import { readFile } from 'node:fs/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAiPage, para, type Json } from './aiPage';
import { useHarness } from '../harness/browser';
import { openAiStream, startAiServer, type AiServer } from '../ai-server/server.mjs';

const h = useHarness();
let server: AiServer;
beforeAll(async () => {
  server = await startAiServer();
});
afterAll(() => server.close());

const open = (doc: Json[]) => openAiPage(h, server.url, doc);
const tid = (page: Page, id: string) => page.locator(`[data-testid="${id}"]`);
const docOf = (page: Page) => page.evaluate(() => (window as unknown as { __ai: { doc(): Json } }).__ai.doc());
const text = (n: Json): string => n.text ?? (n.content ?? []).map(text).join('');

async function answered(page: Page, turns: number) {
  await expect.poll(() => page.locator('[data-testid="ai-turn"][data-status="done"]').count()).toBe(turns);
}

describe('the assistant in the browser', () => {
  it('Mod+Shift+A opens the pane; a summary needs the page, streams and is inserted; the export is the conversation', async () => {
    const page = await open([para('Meeting notes: Ann calls the printer shop, Ben buys milk.')]);
    await tid(page, 'page-editor').click();
    await page.keyboard.press('Control+Shift+A');
    await tid(page, 'ai-pane').waitFor();
    await tid(page, 'ai-action-summarize').click();
    await tid(page, 'ai-needs-document').waitFor();
    server.script({ chunks: [openAiStream(['Ann calls the shop; ', 'Ben buys milk.'])] });
    await tid(page, 'ai-include-and-run').click();
    await answered(page, 1);
    expect(await tid(page, 'ai-answer').textContent()).toBe('Ann calls the shop; Ben buys milk.');
    expect(server.requests.at(-1)!.body.messages[0].content).toContain('Meeting notes: Ann calls the printer shop');
    await h.shot(page, 'ai', 'pane-answer');
    await tid(page, 'ai-apply-0').click();
    await expect.poll(async () => (await docOf(page)).content!.map(text)).toEqual([
      'Meeting notes: Ann calls the printer shop, Ben buys milk.',
      'Ann calls the shop; Ben buys milk.',
    ]);

    const [download] = await Promise.all([page.waitForEvent('download'), tid(page, 'ai-export-save').click()]);
    const d = new Date();
    const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    expect(download.suggestedFilename()).toBe(`ai-conversation-${day}.md`);
    const md = await readFile((await download.path())!, 'utf8');
    expect(md).toBe(
      [
        '# AI conversation – Velkora Notes',
        '',
        `Exported ${day} · Provider: ${new URL(server.url).host} · 1 turn`,
        '',
        '## 1. Summarise page',
        '',
        '*Paragraph, 57 characters*',
        '',
        'Model: gpt-5-mini · 12 in / 3 out tokens (cache: 4 read, 0 written)',
        '',
        '**You**',
        '',
        '> Summarise page',
        '',
        '**Assistant**',
        '',
        'Ann calls the shop; Ben buys milk.',
        '',
        '*Inserted*',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['one line replaces the selection inline', 'teh quick fox', ['The quick fox.'], ['The quick fox.']],
    ['three lines become paragraphs', 'notes in one line', ['First.\n', 'Second.\n', 'Third.'], ['First.', 'Second.', 'Third.']],
  ])('Rewrite: %s', async (_name, start, chunks, after) => {
    const page = await open([para(start)]);
    await page.locator('.ProseMirror p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Control+Shift+A');
    server.script({ chunks: [openAiStream(chunks)] });
    await tid(page, 'ai-action-rewrite').click();
    await answered(page, 1);
    await tid(page, 'ai-apply-0').click();
    await expect.poll(async () => (await docOf(page)).content!.map(text)).toEqual(after);
  });

  it('Extract tasks writes an unchecked checklist without the markers', async () => {
    const page = await open([para('Ann calls the shop. Ben buys milk.')]);
    await tid(page, 'page-editor').click();
    await page.keyboard.press('Control+Shift+A');
    await tid(page, 'ai-include').check();
    server.script({ chunks: [openAiStream(['- [ ] Call the shop\n', '2. Buy milk\n'])] });
    await tid(page, 'ai-action-tasks').click();
    await answered(page, 1);
    await tid(page, 'ai-apply-0').click();
    await expect.poll(async () => (await docOf(page)).content!.find((n) => n.type === 'taskList')?.content?.map((i) => [text(i), i.attrs?.checked])).toEqual([
      ['Call the shop', false],
      ['Buy milk', false],
    ]);
  });

  it('Options › AI: the form against the provider, a key saved to the key store', async () => {
    const page = await open([para('A page.')]);
    await tid(page, 'page-editor').click();
    await page.keyboard.press('Control+Shift+A');
    await tid(page, 'ai-settings').click();
    await tid(page, 'settings-dialog').waitFor();
    server.script({ body: JSON.stringify({ data: [{ id: 'gpt-5-mini' }, { id: 'local-7b' }] }) }, { chunks: [openAiStream(['OK'])] });
    await tid(page, 'ai-test').click();
    await expect.poll(() => tid(page, 'ai-settings-result').textContent()).toBe('Connected. The provider lists 2 models. gpt-5-mini answered.');
    await tid(page, 'ai-key').fill('sk-test-0123');
    await page.locator('.notes-settings-page').evaluate((el) => (el.scrollTop = 0));
    await h.shot(page, 'ai', 'settings-ai');
    await tid(page, 'ai-save').click();
    await tid(page, 'settings-dialog').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => (window as unknown as { __ai: { key(p: string): Promise<string | null> } }).__ai.key('openai'))).toBe('sk-test-0123');
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain('sk-test-0123');
  });
});
