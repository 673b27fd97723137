import { defineConfig } from 'vite';

// The desktop build embeds apps/notes/dist; the page is served from
// app://localhost/, so asset URLs stay absolute.
export default defineConfig({
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
