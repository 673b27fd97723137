// Switching pages in the window: a click on a row and Down in the page list,
// until the new page's editor is painted, in a notebook of 10,000 pages
// (1,000 for the smoke run) beside one of 10, in the same run. Goal: the
// large notebook's p50 ≤ 1.2 × the small one's.
// The pen on a canvas page of 2,000 strokes (200 for the smoke run) beside
// the same page empty: pointer-move until the preview frame is painted
// (goal ≤ 1.2 ×) and pointer-up until the stored stroke is drawn (≤ 2 ×).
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
const STROKES = SMOKE ? 200 : 2000;
const PEN_REPS = SMOKE ? 15 : 40;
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

/** Pen strokes drawn by pointer events on the tool layer: move → painted frame, up → stored stroke painted. */
function penStrokes(page: Page, reps: number): Promise<{ move: number[]; commit: number[] }> {
  return page.evaluate(async (reps) => {
    const layer = document.querySelector<HTMLElement>('[data-testid="canvas-tool-layer"]')!;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    const r = layer.getBoundingClientRect();
    const ev = (type: string, x: number, y: number) =>
      layer.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, pointerType: 'pen', pressure: 0.6, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + x, clientY: r.top + y, isPrimary: true }));
    const count = () => document.querySelectorAll('[data-testid="ink-stroke"]').length;
    const move: number[] = [];
    const commit: number[] = [];
    for (let i = 0; i < reps; i++) {
      const y = 60 + (i % 20) * 12;
      ev('pointerdown', 40, y);
      for (let k = 1; k <= 8; k++) {
        const t0 = performance.now();
        ev('pointermove', 40 + k * 20, y + (k % 2) * 6);
        await frame();
        move.push(performance.now() - t0);
      }
      const before = count();
      const t0 = performance.now();
      ev('pointerup', 200, y);
      while (count() === before) await frame();
      await frame();
      commit.push(performance.now() - t0);
      await frame();
      await frame();
    }
    return { move, commit };
  }, reps);
}

/** Strokes of 30 points each, written into the open page's replica. */
async function addStrokes(page: Page, n: number): Promise<void> {
  await page.evaluate((n) => {
    const ctl = (window as unknown as Win).__velkoraNotes;
    const doc = ctl.getState().mirror!.doc as unknown as { getMap(k: string): object; getList(k: string): { length: number; insertContainer<T>(i: number, c: T): T }; commit(): void };
    const MapClass = (doc.getMap('meta') as { constructor: new () => { set(k: string, v: unknown): void } }).constructor;
    const ink = doc.getList('ink');
    for (let i = 0; i < n; i++) {
      const pts: number[] = [];
      for (let k = 0; k < 30; k++) pts.push(300 + k * 40 + (i % 50) * 90, 600 + Math.floor(i / 50) * 120 + (k % 3) * 20, 100 + k);
      const m = ink.insertContainer(ink.length, new MapClass());
      for (const [key, v] of Object.entries({ id: `s-bench${i}`, tool: i % 4 ? 'pen' : 'highlighter', color: '#2B579A', width: 20, points: pts })) m.set(key, v);
    }
    doc.commit();
  }, n);
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="ink-stroke"]').length >= n, n, { timeout: 120_000 });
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

  // The pen: a canvas page, empty and then with its strokes.
  await page.getByTestId('new-page').click();
  await page.getByTestId('ribbon-tab-draw').click();
  await page.getByTestId('draw-canvas').click();
  await page.getByTestId('draw-pen').click();
  await page.getByTestId('canvas-tool-layer').waitFor();
  const empty = await penStrokes(page, PEN_REPS);
  await addStrokes(page, STROKES);
  const loaded = await penStrokes(page, PEN_REPS);
  const pen = {
    strokes: STROKES,
    move_empty_p50_ms: pct(empty.move, 0.5),
    move_loaded_p50_ms: pct(loaded.move, 0.5),
    commit_empty_p50_ms: pct(empty.commit, 0.5),
    commit_loaded_p50_ms: pct(loaded.commit, 0.5),
  };
  const heap = await page.evaluate(() => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0);
  const line = { switch: { small_p50_ms: pct(small, 0.5), large_p50_ms: pct(large, 0.5), large_p95_ms: pct(large, 0.95) }, pen, open_large_ms: openMs, heap_mb: heap / 2 ** 20, pages: LARGE };
  console.log(JSON.stringify(line));
  report('views', [
    { name: `page switch p50 (${LARGE} pages)`, value: line.switch.large_p50_ms, baseline: line.switch.small_p50_ms, baselineName: '10 pages', goal: 1.2 },
    { name: `pen move → painted preview p50 (${STROKES} strokes)`, value: pen.move_loaded_p50_ms, baseline: pen.move_empty_p50_ms, baselineName: 'empty page', goal: 1.2 },
    { name: `pen up → stored stroke drawn p50 (${STROKES} strokes)`, value: pen.commit_loaded_p50_ms, baseline: pen.commit_empty_p50_ms, baselineName: 'empty page', goal: 2 },
  ]);
});
