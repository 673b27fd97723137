// The text layout of a long page into A4 sheets beside rendering the same content
// once into the same measuring box and reading every block's box (goal ≤ 2×).
import { it } from 'vitest';
import { report } from '../harness/bench';
import { useHarness } from '../harness/browser';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';

type Api = {
  layout(n: number): Promise<{ ms: number; sheets: number }>;
  renderMeasure(n: number): Promise<{ ms: number }>;
  previewPaint(n: number): Promise<{ ms: number }>;
};

it('text layout into sheets', async () => {
  const paragraphs = SMOKE ? 500 : 5000;
  const rounds = SMOKE ? 3 : 7;
  const page = await h.page(await h.context({ viewport: { width: 1200, height: 800 } }));
  await page.goto(`${h.url}/tests/pages/kit.html?fixture=layoutbench`);
  await page.waitForSelector('body[data-ready=true]');
  const call = <K extends keyof Api>(k: K, n: number) =>
    page.evaluate(([key, count]) => (window as unknown as { __layoutBench: Api }).__layoutBench[key as K](count as number), [k, n] as const) as ReturnType<Api[K]>;
  const layout: number[] = [];
  const base: number[] = [];
  let sheets = 0;
  for (let i = 0; i < rounds; i++) {
    const l = await call('layout', paragraphs);
    layout.push(l.ms);
    sheets = l.sheets;
    base.push((await call('renderMeasure', paragraphs)).ms);
  }
  const preview = (await call('previewPaint', paragraphs)).ms;
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  console.log(JSON.stringify({ paragraphs, sheets, layout_ms: median(layout), render_measure_ms: median(base), preview_first_paint_ms: preview }));
  report('ui-kit', [{ name: `text layout of ${paragraphs} paragraphs into ${sheets} A4 sheets`, value: median(layout), baseline: median(base), baselineName: 'render once and read every block', goal: 2 }]);
}, 600_000);
