import { defineConfig } from 'vitest/config';
import { wasmModules } from './wasm-modules';

// The desktop build embeds apps/notes/dist; the page is served from
// app://localhost/, so asset URLs stay absolute.
export default defineConfig({
  base: '/',
  plugins: [wasmModules()],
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
        chunkFileNames: (chunk) => (chunk.facadeModuleId?.endsWith('/bridge/desktop.ts') ? 'assets/backend-[hash].js' : 'assets/[name]-[hash].js'),
      },
    },
  },
  test: {
    include: ['tests/**/*.test.{ts,tsx}'],
    environment: 'node',
    pool: 'threads',
  },
});
