// Debian's chromium through playwright-core: a fresh profile per test, and a
// content-security-policy violation or a page error fails the test.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { DIST, DIST_E2E, startServer, type Handler } from './server.mjs';
import type { Hostile, TestRelay } from '../relay/relay.mjs';

function chromiumPath(): string {
  try {
    const found = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
    if (found) return found;
  } catch {
    // not on PATH
  }
  return '/usr/bin/chromium';
}

export interface Harness {
  url: string;
  /** The test relay behind the page's own "/api/notes/ws". */
  relay: TestRelay;
  browser: Browser;
  /** A new context (fresh profile); its pages report policy violations and errors. */
  context(options?: BrowserContextOptions): Promise<BrowserContext>;
  page(context: BrowserContext): Promise<Page>;
  shot(page: Page, area: string, name: string): Promise<void>;
}

/** Sets up the server and the browser for one test file; handlers answer paths of the page's origin. */
export function useHarness({ handlers = {}, args = [], hostile = null }: { handlers?: Record<string, Handler>; args?: string[]; hostile?: Hostile | null } = {}): Harness {
  const problems: string[] = [];
  const contexts: BrowserContext[] = [];
  let server: { url: string; relay: TestRelay; close(): Promise<void> };
  const h = {
    url: '',
    relay: undefined as unknown as TestRelay,
    browser: undefined as unknown as Browser,
    async context(options: BrowserContextOptions = {}) {
      const ctx = await h.browser.newContext(options);
      contexts.push(ctx);
      await ctx.exposeBinding('__velkoraTestViolation', (_src, text: string) => void problems.push(`policy violation: ${text}`));
      await ctx.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (e) =>
          (window as unknown as { __velkoraTestViolation(t: string): void }).__velkoraTestViolation(`${e.violatedDirective} ${e.blockedURI}`),
        );
      });
      return ctx;
    },
    async page(ctx: BrowserContext) {
      const p = await ctx.newPage();
      p.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      return p;
    },
    async shot(p: Page, area: string, name: string) {
      const file = resolve(process.env.E2E_SHOTS ?? resolve(import.meta.dirname, '../../../../../build/e2e-shots'), area, `${name}.png`);
      mkdirSync(dirname(file), { recursive: true });
      await p.screenshot({ path: file });
    },
  };
  beforeAll(async () => {
    server = await startServer({ roots: [DIST, DIST_E2E], handlers, hostile });
    h.url = server.url;
    h.relay = server.relay;
    h.browser = await chromium.launch({
      executablePath: chromiumPath(),
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...args],
    });
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
    const seen = problems.splice(0);
    expect(seen).toEqual([]);
  });
  afterAll(async () => {
    await h.browser?.close();
    await server?.close();
  });
  return h;
}

