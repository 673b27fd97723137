import { resolve } from 'node:path';
import { mergeConfig } from 'vite';
import page from './vite.config';

// The test-only pages, built once into apps/notes/dist-e2e and never embedded.
export default mergeConfig(page, {
  build: {
    outDir: '../dist-e2e',
    assetsDir: 'e2e-assets',
    rollupOptions: {
      input: {
        store: resolve(import.meta.dirname, 'tests/pages/store.html'),
        bare: resolve(import.meta.dirname, 'tests/pages/bare.html'),
        kit: resolve(import.meta.dirname, 'tests/pages/kit.html'),
        controller: resolve(import.meta.dirname, 'tests/pages/controller.html'),
        editor: resolve(import.meta.dirname, 'tests/pages/editor.html'),
        ai: resolve(import.meta.dirname, 'tests/pages/ai.html'),
      },
    },
  },
});
