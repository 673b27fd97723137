import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { wasmModules } from './wasm-modules';

// The test-only pages, built once into apps/notes/dist-e2e and never embedded.
export default defineConfig({
  base: '/',
  plugins: [wasmModules()],
  worker: { format: 'es', plugins: () => [wasmModules()] },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: '../dist-e2e',
    emptyOutDir: true,
    target: 'es2022',
    assetsDir: 'e2e-assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { store: resolve(import.meta.dirname, 'tests/pages/store.html') } },
  },
});
