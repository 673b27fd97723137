// A provider the page's policy does not allow: the request is refused by the
// browser before it leaves, and the turn says it was the policy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useHarness } from '../harness/browser';
import { openAiPage, para } from './aiPage';
import { openAiStream, startAiServer, type AiServer } from '../ai-server/server.mjs';

// The page's policy allows loopback only on 127.0.0.1.
const h = useHarness();
let server: AiServer;
beforeAll(async () => {
  server = await startAiServer({ host: '127.0.0.2' });
});
afterAll(() => server.close());

describe('a provider outside the page policy', () => {
  it('fails as "csp" and never reaches the provider', async () => {
    const page = await openAiPage(h, server.url, [para('A page.')], { policyRefusals: true });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const refused: string[] = [];
    await page.exposeBinding('__refused', (_src, uri: string) => void refused.push(uri));
    await page.evaluate(() => document.addEventListener('securitypolicyviolation', (e) => (window as unknown as { __refused(u: string): void }).__refused(e.blockedURI)));
    await page.getByTestId('page-editor').click();
    await page.keyboard.press('Control+Shift+A');
    await page.getByTestId('ai-include').check();
    server.script({ chunks: [openAiStream(['never'])] });
    await page.getByTestId('ai-action-summarize').click();
    const turn = page.locator('[data-testid="ai-turn"][data-status="error"]');
    await turn.waitFor();
    expect(await turn.getByRole('alert').textContent()).toContain('security policy does not allow connections');
    expect(server.requests.filter((r) => r.method === 'POST')).toEqual([]);
    // Only the provider was refused, and nothing else went wrong.
    expect([...new Set(refused.map((u) => new URL(u).origin))]).toEqual([server.url]);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
