import { defineConfig } from 'vitest/config';
import { wasmModules } from './wasm-modules';

// The desktop build embeds apps/notes/dist; the page is served from
// app://localhost/, so asset URLs stay absolute.
export default defineConfig({
  base: '/',
  // Tests load the wasm build's glue from the repository's build folder, or the one VELKORA_WASM_BUILD names.
  server: { fs: { allow: ['../../..', ...(process.env.VELKORA_WASM_BUILD ? [process.env.VELKORA_WASM_BUILD] : [])] } },
  plugins: [wasmModules()],
  worker: { format: 'es', plugins: () => [wasmModules()] },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // The desktop bridge keeps a name of its own beside the locale modules.
        chunkFileNames: (chunk) => {
          const id = chunk.facadeModuleId ?? '';
          if (id.endsWith('/bridge/desktop.ts')) return 'assets/backend-[hash].js';
          if (id.includes('virtual:velkora-notes-core')) return 'assets/notes-core-[hash].js';
          return 'assets/[name]-[hash].js';
        },
      },
    },
  },
  test: {
    include: ['tests/**/*.test.{ts,tsx}'],
    environment: 'node',
    pool: 'threads',
    // Tests load the WebAssembly modules; with every core busy (CI) the
    // default 5 s is too tight for a few of them.
    testTimeout: 30_000,
  },
});
