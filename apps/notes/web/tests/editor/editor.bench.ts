// Typing on a long page: the page editor bound to its mirror against a bare
// editor on the same schema, alternating in one run (goals: paint p50 ≤ 1.5×,
// shipped p50 minus the delay ≤ 1.5× the bare paint p50, open ≤ 2×).
import { it } from 'vitest';
import type { Page } from 'playwright-core';
import { useHarness } from '../harness/browser';
import { report } from '../harness/bench';

const h = useHarness({ args: ['--disable-gpu-vsync', '--disable-frame-rate-limit'] });
const SMOKE = process.env.BENCH_SMOKE === '1';
const PARAGRAPHS = SMOKE ? 500 : 5000;
const KEYS = SMOKE ? 60 : 300;

const pct = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

type Api = Record<string, (...a: unknown[]) => unknown>;
const call = <T>(page: Page, name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => ((window as unknown as { __editor: Api }).__editor[n as string](...(a as unknown[])) as T), [name, args] as const) as Promise<T>;

/** Half the keys in the middle of the page, half at its end: letters, Enter and Backspace, 50 ms apart. */
async function type(page: Page) {
  const keys = ['a', 'b', 'c', 'd', 'e', 'Enter', 'f', 'g', 'Backspace', 'h'];
  for (const where of ['middle', 'end'] as const) {
    await page.evaluate((w) => {
      const dom = document.querySelector('.ProseMirror') as HTMLElement;
      const blocks = dom.children;
      const target = blocks[w === 'middle' ? blocks.length >> 1 : blocks.length - 1] as HTMLElement;
      const range = document.createRange();
      range.selectNodeContents(target);
      range.collapse(false);
      const sel = getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
      dom.focus();
    }, where);
    await page.waitForTimeout(100);
    for (let i = 0; i < KEYS / 2; i++) {
      await page.keyboard.press(keys[i % keys.length]);
      await page.waitForTimeout(50);
    }
  }
  await page.waitForTimeout(200);
}

it('typing on a long page', async () => {
  const ctx = await h.context();
  const page = await h.page(ctx);
  await page.goto(`${h.url}/tests/pages/editor.html`);
  await page.locator('body[data-ready="true"]').waitFor({ state: 'attached' });
  const json = await call<unknown>(page, 'generated', PARAGRAPHS);
  const docId = await call<string>(page, 'makePage', json);

  const bareOpen = await call<number>(page, 'openBare', json);
  await call(page, 'reset');
  await type(page);
  const barePaints = await call<number[]>(page, 'paints');

  const ship: { delay_ms: number; p50_ms: number; p95_ms: number }[] = [];
  let editorPaints: number[] = [];
  let split = { open: 0, exportMs: 0, importMs: 0, bindingMs: 0, viewMs: 0 };
  for (const delay of [40, 10]) {
    const opened = await call<typeof split>(page, 'openEditor', docId, delay);
    if (delay === 40) split = opened;
    await call(page, 'reset');
    await type(page);
    await call(page, 'settle');
    if (delay === 40) editorPaints = await call<number[]>(page, 'paints');
    const shipped = await call<number[]>(page, 'shipped');
    ship.push({ delay_ms: delay, p50_ms: pct(shipped, 0.5), p95_ms: pct(shipped, 0.95) });
  }
  const heap = await call<number>(page, 'heap');
  const line = {
    paragraphs: PARAGRAPHS,
    bare: { paint_p50_ms: pct(barePaints, 0.5), paint_p95_ms: pct(barePaints, 0.95), open_ms: bareOpen },
    editor: { paint_p50_ms: pct(editorPaints, 0.5), paint_p95_ms: pct(editorPaints, 0.95), open_ms: split.open, ship },
  };
  console.log(JSON.stringify(line));
  const ms = (x: number) => `${x.toFixed(1)} ms`;
  const paint = split.open - split.exportMs - split.importMs - split.bindingMs - split.viewMs;
  console.log(`editor open split: host export ${ms(split.exportMs)}, replica import ${ms(split.importMs)}, binding's read ${ms(split.bindingMs)}, view ${ms(split.viewMs)}, first paint ${ms(paint)}; peak JS heap ${(heap / 1e6).toFixed(1)} MB`);
  report('editor', [
    { name: 'key to paint p50', value: line.editor.paint_p50_ms, baseline: line.bare.paint_p50_ms, baselineName: 'bare editor', goal: 1.5 },
    ...ship.map((s) => ({ name: `key to shipped p50 minus the ${s.delay_ms} ms delay`, value: Math.max(s.p50_ms - s.delay_ms, 0.01), baseline: line.bare.paint_p50_ms, baselineName: 'bare editor paint', goal: 1.5 })),
    { name: 'open to first paint', value: split.open, baseline: bareOpen, baselineName: 'bare editor from JSON', goal: 2 },
  ]);
}, 600_000);
