// The controller beside the bare back-end calls of the same work, under node
// and in Chromium: switching pages (goal ≤ 1.5×), a rename with its refresh
// (≤ 1.5×) and the start-up of a stored notebook (≤ 1.3×), on a notebook of
// 10,000 pages in three levels (1,000 for the smoke run).
import { it } from 'vitest';
import { WasmNotesBackend } from '../../src/bridge/wasm';
import { MemoryNotesStore } from '../../src/store/memory';
import { report, type BenchFigure } from '../harness/bench';
import { useHarness } from '../harness/browser';
import { controllerBench, type BenchResult } from '../pages/controllerBench';
import { built, editorKit, mavo, notesCore } from './fixture';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';
const PAGES = SMOKE ? 1000 : 10000;
const REPS = SMOKE ? 15 : 31;
const START_RUNS = SMOKE ? 3 : 1;

function figures(where: string, r: BenchResult): BenchFigure[] {
  return [
    { name: `${where}: selectPage (${PAGES} pages)`, value: r.switching, baseline: r.bareSwitch, baselineName: 'closePage + openPage + replica from exportUpdates', goal: 1.5 },
    { name: `${where}: rename with its refresh`, value: r.renaming, baseline: r.bareRename, baselineName: 'rename + getTree', goal: 1.5 },
    { name: `${where}: start-up from the store`, value: r.start, baseline: r.bareStart, baselineName: `loadNotebook + ${PAGES + 1} loadDoc + openNotebook + openPage`, goal: 1.3 },
  ];
}

it.runIf(built)('the controller under node and in Chromium', async () => {
  const node = await controllerBench({
    backend: async () => new WasmNotesBackend(await notesCore()),
    store: new MemoryNotesStore(),
    kit: await editorKit(),
    engine: await mavo(),
    pages: PAGES,
    reps: REPS,
    startRuns: START_RUNS,
  });

  const ctx = await h.context();
  const page = await h.page(ctx);
  await page.goto(`${h.url}/tests/pages/controller.html`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached', timeout: 60_000 });
  const chromium = await page.evaluate(
    ([pages, reps, startRuns]) => (window as unknown as { __controllerBench(p: number, r: number, s: number): Promise<BenchResult> }).__controllerBench(pages, reps, startRuns),
    [PAGES, REPS, START_RUNS],
  );
  const all = [...figures('node', node), ...figures('Chromium, IndexedDB', chromium)];
  report('controller', all);
  for (const r of [node, chromium]) console.log(`controller: rename with its refresh takes ${(r.renaming / 16).toFixed(2)} frames of 16 ms`);
  // The full size builds 10,000 pages twice.
}, 3_600_000);
