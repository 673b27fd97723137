// npm run bench [-- --smoke] [-- <filter>]: every area's benchmark in Chromium.
import { spawnSync } from 'node:child_process';

const args = process.argv.slice(2);
const smoke = args.includes('--smoke');
const rest = args.filter((a) => a !== '--smoke');
const r = spawnSync('npx', ['vitest', 'run', '--config', 'vitest.bench.config.ts', ...rest], {
  stdio: 'inherit',
  env: { ...process.env, BENCH_SMOKE: smoke ? '1' : '0' },
});
process.exit(r.status ?? 1);
