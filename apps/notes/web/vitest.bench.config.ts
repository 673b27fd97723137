import { defineConfig } from 'vitest/config';

// Benchmarks run one at a time, so their figures do not share the machine.
export default defineConfig({
  test: {
    include: ['tests/**/*.bench.ts'],
    globalSetup: ['tests/harness/globalSetup.ts'],
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
