import { defineConfig } from 'vitest/config';
import { wasmModules } from './wasm-modules';

// Benchmarks run one at a time, so their figures do not share the machine.
export default defineConfig({
  // Benchmarks under node load the page's own modules too.
  plugins: [wasmModules()],
  server: { fs: { allow: ['../../..'] } },
  test: {
    include: ['tests/**/*.bench.ts'],
    globalSetup: ['tests/harness/globalSetup.ts'],
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
