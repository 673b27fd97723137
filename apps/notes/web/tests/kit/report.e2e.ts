// The problem report against the harness's own "/api/report", in Chromium.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { BrowserContext, Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';

type Answer = (req: IncomingMessage, res: ServerResponse) => void;
let answer: Answer = (_req, res) => void res.writeHead(500).end();
const received: Record<string, unknown>[] = [];

const h = useHarness({
  handlers: {
    '/api/report': async (req, res) => {
      let body = '';
      for await (const chunk of req) body += chunk;
      try {
        received.push(JSON.parse(body));
      } catch {
        received.push({ unparsed: body });
      }
      answer(req, res);
    },
    '/api/elsewhere': (_req, res) => void res.writeHead(201, { 'content-type': 'application/json' }).end(JSON.stringify({ number: 1, url: 'https://x/1' })),
  },
});

const json = (status: number, body: unknown, headers: Record<string, string> = {}): Answer => (_req, res) =>
  void res.writeHead(status, { 'content-type': 'application/json', ...headers }).end(typeof body === 'string' ? body : JSON.stringify(body));

beforeEach(() => {
  received.length = 0;
});

async function open(ctx?: BrowserContext): Promise<Page> {
  const page = await h.page(ctx ?? (await h.context({ viewport: { width: 1200, height: 900 } })));
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=report`);
  await page.waitForSelector('body[data-ready=true]');
  return page;
}

async function fillAndSend(page: Page) {
  await page.click('[data-testid=open-report]');
  await page.fill('[data-testid=report-title]', 'The ribbon flickers');
  await page.fill('[data-testid=report-description]', 'When I resize the window the ribbon flickers.');
  await page.check('[data-testid=report-understand]');
  await page.click('[data-testid=report-submit]');
}
const outcome = (page: Page) => page.locator('[data-testid=report-outcome]').textContent();

describe('the problem report', () => {
  it('a 201 shows the success view and the next report waits an hour, across reloads', async () => {
    answer = json(201, { number: 42, url: 'https://github.com/velkora/notes/issues/42', warnings: ['screenshots not attached'] });
    const ctx = await h.context({ viewport: { width: 1200, height: 900 } });
    const page = await open(ctx);
    await fillAndSend(page);
    await page.waitForSelector('[data-testid=report-done]');
    expect(await page.textContent('[data-testid=report-done] p')).toBe('Thank you! Your report is issue #42.');
    expect(await page.getAttribute('[data-testid=report-done] a', 'rel')).toBe('noopener noreferrer');
    expect(await page.locator('text=The screenshots could not be attached.').count()).toBe(1);
    expect(received).toHaveLength(1);
    expect(received[0]).toMatchObject({ kind: 'bug', title: 'The ribbon flickers', platform: 'web', os: 'Linux', locale: 'en', diagnostics: { viewport: { width: 1200, height: 900 } } });
    expect(received[0]).not.toHaveProperty('steps');
    await page.reload();
    await page.waitForSelector('body[data-ready=true]');
    await page.click('[data-testid=open-report]');
    expect(await page.textContent('[data-testid=report-wait]')).toBe('You can send another report in 60 min.');
    expect(await page.isDisabled('[data-testid=report-submit]')).toBe(true);
  });

  it.each([
    [json(400, { error: 'title missing' }), 'The report was refused: title missing'],
    [json(413, {}), 'The screenshots are too large (2 MB each, 5 MB together).'],
    [json(502, {}), 'GitHub did not accept the report – try again later.'],
    [json(500, 'oops'), 'The report could not be sent (HTTP 500) – try again later.'],
    [json(200, { number: 5, url: 'http://github.com/x/5' }), 'The report could not be sent (HTTP 200) – try again later.'],
    [json(200, 'not json'), 'The report could not be sent (HTTP 200) – try again later.'],
    [((_req, res) => void res.writeHead(302, { location: '/api/elsewhere' }).end()) as Answer, 'The report service could not be reached – try again later.'],
    [((req) => void req.socket.destroy()) as Answer, 'The report service could not be reached – try again later.'],
    [json(429, {}, { 'retry-after': '120' }), 'Too many reports – you can send another report in 2 min.'],
    [json(429, {}), 'Too many reports – you can send another report in 60 min.'],
    [json(429, { retryAfterSeconds: 1e9 }), 'Too many reports – you can send another report in 1440 min.'],
  ])('answer %# shows its message and keeps the draft', async (a, message) => {
    answer = a;
    const page = await open();
    await fillAndSend(page);
    await page.waitForSelector('[data-testid=report-outcome]');
    expect(await outcome(page)).toBe(message);
    expect(await page.inputValue('[data-testid=report-title]')).toBe('The ribbon flickers');
  });

  it('offline is told apart from an unreachable service', async () => {
    answer = json(201, { number: 1, url: 'https://x/1' });
    const ctx = await h.context();
    const page = await open(ctx);
    await ctx.setOffline(true);
    await fillAndSend(page);
    await page.waitForSelector('[data-testid=report-outcome]');
    expect(await outcome(page)).toBe('You are offline. Check the connection and try again.');
    expect(received).toHaveLength(0);
  });

  it('validates in code points before sending', async () => {
    const page = await open();
    await page.click('[data-testid=open-report]');
    await page.fill('[data-testid=report-title]', 'x'.repeat(130));
    expect((await page.inputValue('[data-testid=report-title]')).length).toBe(120);
    await page.fill('[data-testid=report-description]', '😀'.repeat(19));
    await page.check('[data-testid=report-understand]');
    await page.click('[data-testid=report-submit]');
    expect(await page.textContent('[data-testid=report-error-description]')).toBe('Describe it in at least 20 characters (up to 4000).');
    await h.shot(page, 'ui-kit', 'report-dialog');
    expect(received).toHaveLength(0);
  });

  it('picked files: other types are refused, and at three screenshots both buttons are disabled', async () => {
    const page = await open();
    await page.click('[data-testid=open-report]');
    const png = (name: string, size = 100) => ({ name, mimeType: 'image/png', buffer: Buffer.alloc(size, 1) });
    await page.setInputFiles('[data-testid=report-file]', [{ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }, png('a.png'), png('b.png')]);
    await page.waitForFunction(() => document.querySelectorAll('.vk-thumbs li').length === 2);
    expect(await page.textContent('[data-testid=report-shot-message]')).toBe('notes.txt: only PNG or JPEG images can be added.');
    await page.setInputFiles('[data-testid=report-file]', [png('c.png'), png('d.png')]);
    await page.waitForFunction(() => document.querySelectorAll('.vk-thumbs li').length === 3);
    expect(await page.textContent('[data-testid=report-shot-message]')).toBe('Up to 3 screenshots.');
    expect(await page.isDisabled('[data-testid=report-add]')).toBe(true);
    expect(await page.isDisabled('[data-testid=report-capture]')).toBe(true);
    await page.click('[aria-label="Remove b.png"]');
    expect(await page.locator('.vk-thumbs li span').allTextContents()).toEqual(['a.png', 'c.png']);
    expect(await page.isEnabled('[data-testid=report-add]')).toBe(true);
  });

  it('the capture of the window leaves the dialog out', async () => {
    const page = await open();
    await page.click('[data-testid=open-report]');
    await page.click('[data-testid=report-capture]');
    await page.waitForSelector('.vk-thumbs img', { timeout: 20_000 });
    const pixel = await page.evaluate(async () => {
      const img = document.querySelector<HTMLImageElement>('.vk-thumbs img')!;
      const full = new Image();
      full.src = img.src;
      await full.decode();
      const c = document.createElement('canvas');
      c.width = full.naturalWidth;
      c.height = full.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(full, 0, 0);
      const box = document.querySelector('[data-testid=report-dialog]')!.getBoundingClientRect();
      return { size: [c.width, c.height], rgb: [...g.getImageData(Math.round(box.x + box.width / 2), Math.round(box.y + 40), 1, 1).data].slice(0, 3) };
    });
    expect(pixel.size).toEqual([1200, 900]);
    expect(pixel.rgb).toEqual([255, 224, 138]);
    expect(await page.textContent('.vk-thumbs li span')).toMatch(/^window-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.png$/);
  });

  it('a mobile host on iOS shows no report entry', async () => {
    const ctx = await h.context();
    await ctx.addInitScript(() => ((window as unknown as { __VELKORA_MOBILE__: string }).__VELKORA_MOBILE__ = 'ios'));
    const page = await open(ctx);
    expect(await page.isVisible('[data-testid=open-report]')).toBe(false);
    await page.evaluate(() => document.querySelector<HTMLButtonElement>('[data-testid=open-report]')!.click());
    expect(await page.locator('[data-testid=report-dialog]').count()).toBe(0);
  });
});
