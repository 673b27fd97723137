// Switching pages in the window: a click on a row and Down in the page list,
// until the new page's editor is painted, in a notebook of 10,000 pages
// (1,000 for the smoke run) beside one of 10, in the same run. Goal: the
// large notebook's p50 ≤ 1.2 × the small one's.
import type { Page } from 'playwright-core';
import { it } from 'vitest';
import { builtModule } from '../../wasm-modules';
import type { NotesController } from '../../src/controller';
import { report } from '../harness/bench';
import { useHarness } from '../harness/browser';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';
const LARGE = SMOKE ? 1000 : 10000;
const REPS = SMOKE ? 20 : 40;
type Win = { __velkoraNotes: NotesController };

/** Makes a notebook of `pages` pages, 100 to a section, straight through the back end. */
async function fill(page: Page, name: string, pages: number): Promise<void> {
  await page.evaluate(
    async ([name, pages]) => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const call = async (req: Record<string, unknown>) => {
        const r = (await ctl.backend.dispatch({ ...req, now: Date.now() })) as { ok?: Record<string, unknown>; err?: { message?: string } };
        if (r.err) throw new Error(r.err.message);
        return r.ok!;
      };
      await ctl.createNotebook(name as string);
      const nb = ctl.getState().notebook!;
      for (let made = 0, s = 0; made < (pages as number); s++) {
        const section = (await call({ type: 'createSection', notebook: nb, title: `Section ${s}` })).id as string;
        for (let i = 0; i < 100 && made < (pages as number); i++, made++) await call({ type: 'createPage', notebook: nb, parent: section, title: `Page ${made}` });
        await ctl.pump();
      }
      await ctl.idle();
    },
    [name, pages] as const,
  );
}

/** Milliseconds from a click on the next row (or Down on the current one) until its page is painted. */
function switches(page: Page, name: string, reps: number, byKey: boolean): Promise<number[]> {
  return page.evaluate(
    async ([name, reps, byKey]) => {
      const ctl = (window as unknown as Win).__velkoraNotes;
      const nb = ctl.getState().notebooks.find((n) => n.summary.info.name === name)!;
      await ctl.selectNotebook(nb.summary.id);
      const section = nb.tree.find((n) => n.kind === 'section' && n.children.length > 1)!;
      await ctl.selectSection(section.id);
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
      const out: number[] = [];
      const rows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="page-item"]')];
      for (let i = 0; i < (reps as number); i++) {
        const list = rows();
        const at = list.findIndex((r) => r.getAttribute('aria-current') === 'page');
        const next = (at + 1) % list.length;
        const target = list[next];
        const node = target.getAttribute('data-node')!;
        const doc = section.children.find((c) => c.id === node)?.pageDoc;
        const t0 = performance.now();
        if (byKey && next > 0) {
          list[at].focus();
          list[at].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
        } else target.click();
        while (document.querySelector('[data-testid="page"]')?.getAttribute('data-doc') !== doc || !document.querySelector('[data-testid="page-editor"]')) await frame();
        await frame();
        out.push(performance.now() - t0);
      }
      return out;
    },
    [name, reps, byKey] as const,
  );
}

const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

it.runIf(builtModule('virtual:velkora-notes-core'))('switching pages in a small and a large notebook', async () => {
  const ctx = await h.context({ viewport: { width: 1280, height: 800 } });
  const page = await h.page(ctx);
  await page.goto(h.url);
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready');
  await fill(page, 'Small', 10);
  await fill(page, 'Large', LARGE);
  const t0 = Date.now();
  await page.reload();
  await page.waitForFunction(() => (window as unknown as Win).__velkoraNotes?.getState().phase === 'ready', undefined, { timeout: 300_000 });
  const openMs = Date.now() - t0;
  await page.getByTestId('page-editor').waitFor();

  const small = [...(await switches(page, 'Small', REPS, false)), ...(await switches(page, 'Small', REPS, true))];
  const large = [...(await switches(page, 'Large', REPS, false)), ...(await switches(page, 'Large', REPS, true))];
  const heap = await page.evaluate(() => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0);
  const line = { switch: { small_p50_ms: pct(small, 0.5), large_p50_ms: pct(large, 0.5), large_p95_ms: pct(large, 0.95) }, open_large_ms: openMs, heap_mb: heap / 2 ** 20, pages: LARGE };
  console.log(JSON.stringify(line));
  report('views', [{ name: `page switch p50 (${LARGE} pages)`, value: line.switch.large_p50_ms, baseline: line.switch.small_p50_ms, baselineName: '10 pages', goal: 1.2 }]);
});
