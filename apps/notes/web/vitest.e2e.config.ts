import { defineConfig } from 'vitest/config';

// Every area's Chromium suite, one run, four workers.
export default defineConfig({
  test: {
    include: ['tests/**/*.e2e.ts'],
    globalSetup: ['tests/harness/globalSetup.ts'],
    pool: 'forks',
    poolOptions: { forks: { maxForks: 4, minForks: 1 } },
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
