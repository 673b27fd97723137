import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

export interface BenchFigure {
  name: string;
  value: number;
  baseline: number;
  baselineName: string;
  /** The ratio value / baseline to stay within. */
  goal: number;
}

/** Prints the figures and writes them to build/bench/<area>.json; benchmarks report, they do not fail. */
export function report(area: string, figures: BenchFigure[]): void {
  const out = resolve(import.meta.dirname, '../../../../../build/bench');
  mkdirSync(out, { recursive: true });
  const rows = figures.map((f) => ({ ...f, ratio: f.value / f.baseline }));
  for (const r of rows) {
    console.log(`${area}: ${r.name}: ${r.value.toFixed(2)} ms, ${r.baselineName} ${r.baseline.toFixed(2)} ms, ratio ${r.ratio.toFixed(2)} (goal ≤ ${r.goal})`);
  }
  writeFileSync(resolve(out, `web-${area}.json`), JSON.stringify({ smoke: process.env.BENCH_SMOKE === '1', rows }, null, 2));
}
