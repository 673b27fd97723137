// Opens the assistant's test-only page on a page of the given blocks, with the provider at `provider`.
import type { Page } from 'playwright-core';
import type { Harness } from '../harness/browser';

export type Json = { type: string; attrs?: Record<string, unknown>; content?: Json[]; text?: string };
export const para = (text: string): Json => ({ type: 'paragraph', content: [{ type: 'text', text }] });

/**
 * `policyRefusals: true` opens it outside the harness's guard, which fails a test on any refusal of the
 * page's policy; the caller closes that page's context.
 */
export async function openAiPage(h: Harness, provider: string, blocks: Json[], { policyRefusals = false } = {}): Promise<Page> {
  const options = { viewport: { width: 1200, height: 900 }, acceptDownloads: true };
  const page = policyRefusals ? await (await h.browser.newContext(options)).newPage() : await h.page(await h.context(options));
  page.setDefaultTimeout(8000);
  await page.goto(`${h.url}/tests/pages/ai.html?provider=${encodeURIComponent(provider)}`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
  await page.evaluate((d) => (window as unknown as { __ai: { setDoc(j: unknown): void } }).__ai.setDoc({ type: 'doc', content: d }), blocks);
  return page;
}
