// Navigation to the first render against a bare page that instantiates the
// same WebAssembly modules (goal ≤ 1.5×), each a fresh profile, in turn.
import { it } from 'vitest';
import { useHarness } from '../harness/browser';
import { report } from '../harness/bench';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';

it('navigation to the first render', async () => {
  const rounds = SMOKE ? 3 : 11;
  const app: number[] = [];
  const bare: number[] = [];
  const once = async (url: string, selector: string) => {
    const ctx = await h.context();
    const page = await h.page(ctx);
    const t = performance.now();
    await page.goto(url, { waitUntil: 'commit' });
    await page.locator(selector).waitFor({ state: 'attached' });
    const ms = performance.now() - t;
    await ctx.close();
    return ms;
  };
  for (let i = 0; i < rounds; i++) {
    app.push(await once(h.url, '[data-testid="app-frame"]'));
    bare.push(await once(`${h.url}/tests/pages/bare.html`, 'body[data-ready="true"]'));
  }
  const median = (xs: number[]) => xs.sort((a, b) => a - b)[xs.length >> 1];
  report('shell', [{ name: 'navigation to the first render', value: median(app), baseline: median(bare), baselineName: 'bare page instantiating the modules', goal: 1.5 }]);
}, 300_000);
