import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

// The page's two WebAssembly modules come from the wasm preset's build
// (VELKORA_WASM_BUILD, default build/wasm). While one is not built yet the
// page gets a stand-in that says so, and starts without it.
const ROOT = resolve(import.meta.dirname, '../../..');
const WASM = resolve(ROOT, process.env.VELKORA_WASM_BUILD ?? 'build/wasm');

const MODULES: Record<string, string[]> = {
  'virtual:velkora-engine': ['mavo-js/index.mjs'],
  'virtual:velkora-notes-core': ['apps/notes/src-wasm/notes_core.mjs', 'notes-core/notes_core.mjs'],
  'virtual:velkora-notes-convert': ['apps/notes/src-wasm/notes_convert.mjs', 'notes-convert/notes_convert.mjs'],
};

export function builtModule(id: string): string | undefined {
  return MODULES[id]?.map((p) => resolve(WASM, p)).find((p) => existsSync(p));
}

export function wasmModules(): Plugin {
  return {
    name: 'velkora-wasm-modules',
    resolveId(id) {
      return id in MODULES ? '\0' + id : undefined;
    },
    load(id) {
      if (!id.startsWith('\0virtual:velkora-')) return undefined;
      const path = builtModule(id.slice(1));
      if (!path) return 'export const available = false;\nexport const module = null;\n';
      return `import * as m from ${JSON.stringify(path)};\nexport const available = true;\nexport const module = m;\n`;
    },
  };
}
