// The pane while an answer of 10,000 deltas (2,000 for the smoke run) streams
// at full speed from the fake provider, in Chromium: how often the answer is
// drawn (goal ≤ 20 a second) and how long a keystroke in the editor takes to
// change its text meanwhile (goal p95 < 16 ms), beside keystrokes with no
// answer streaming in the same run.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { report } from '../harness/bench';
import { useHarness } from '../harness/browser';
import { openAiPage, para } from './aiPage';
import { openAiStream, startAiServer, type AiServer } from '../ai-server/server.mjs';

const h = useHarness();
const SMOKE = process.env.BENCH_SMOKE === '1';
const DELTAS = SMOKE ? 2000 : 10000;
let server: AiServer;
beforeAll(async () => {
  server = await startAiServer();
});
afterAll(() => server.close());

/** Types `keys` letters (or, with `until`, as fast as it can until it holds) into the editor and gives each one's time from its key-down to the editor's changed text. */
async function typed(page: Page, keys: number, until?: () => Promise<boolean>): Promise<number[]> {
  await page.evaluate(() => {
    const w = window as unknown as { __keyTimes: number[]; __keyDown: number | null; __keys?: MutationObserver };
    const editor = document.querySelector('[data-testid="page-editor"]')!;
    w.__keyTimes = [];
    w.__keyDown = null;
    if (w.__keys) return;
    editor.addEventListener('keydown', (e) => (w.__keyDown = e.timeStamp), true);
    w.__keys = new MutationObserver(() => {
      if (w.__keyDown === null) return;
      w.__keyTimes.push(performance.now() - w.__keyDown);
      w.__keyDown = null;
    });
    w.__keys.observe(editor, { subtree: true, childList: true, characterData: true });
  });
  if (until) while (!(await until())) await page.keyboard.type('x');
  else for (let i = 0; i < keys; i++) await page.keyboard.type('x', { delay: 16 });
  await page.waitForTimeout(50);
  return page.evaluate(() => (window as unknown as { __keyTimes: number[] }).__keyTimes);
}

const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)] ?? 0;

it('the pane while a long answer streams', async () => {
  const page = await openAiPage(h, server.url, [para('Words to rewrite.')]);
  await page.locator('[data-testid="page-editor"]').click();
  await page.keyboard.press('Control+Shift+A');
  await page.locator('[data-testid="ai-pane"]').waitFor();
  await page.locator('[data-testid="page-editor"]').click();
  const idle = await typed(page, 40);

  // Every change of the answer box's text is one drawing of the answer.
  await page.evaluate(() => {
    const w = window as unknown as { __draws: number[]; __seen: MutationObserver };
    w.__draws = [];
    w.__seen = new MutationObserver((records) => {
      if (records.some((r) => (r.target instanceof Element ? r.target : r.target.parentElement)?.closest('[data-testid="ai-answer"]'))) w.__draws.push(performance.now());
    });
    w.__seen.observe(document.querySelector('[data-testid="ai-pane"]')!, { subtree: true, childList: true, characterData: true });
  });
  // One event a write, so the deltas arrive one by one.
  server.script({ chunks: openAiStream(Array.from({ length: DELTAS }, (_, i) => `w${i} `)).split(/(?<=\n\n)/) });
  await page.locator('[data-testid="ai-action-rewrite"]').click();
  await page.locator('[data-testid="page-editor"]').click();
  const done = page.locator('[data-testid="ai-turn"][data-status="done"]');
  const streaming = await typed(page, 0, async () => (await done.count()) > 0);
  console.log(`ai-pane: ${streaming.length} keystrokes while streaming`);
  await page.locator('[data-testid="ai-turn"][data-status="done"]').waitFor({ timeout: 120_000 });
  const draws = await page.evaluate(() => (window as unknown as { __draws: number[] }).__draws);
  // The rate between the first and the last drawing of the answer.
  const seconds = (draws[draws.length - 1] - draws[0]) / 1000;
  const rate = draws.length > 1 && seconds > 0 ? (draws.length - 1) / seconds : 0;
  console.log(`ai-pane: ${draws.length} drawings over ${seconds.toFixed(2)} s`);
  report('ai-pane', [
    { name: 'renders_per_s: answer drawings a second while streaming', value: rate, baseline: 1, baselineName: 'one a second', goal: 20 },
    { name: 'keystroke_ms: p95 key-down to changed text while streaming', value: p95(streaming), baseline: 1, baselineName: '1 ms', goal: 16 },
    { name: 'keystrokes while streaming against no stream (p95)', value: p95(streaming), baseline: Math.max(p95(idle), 1), baselineName: 'p95 with nothing streaming', goal: 2 },
  ]);
}, 300_000);
