import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import type { Plugin } from 'vite';

// The page's WebAssembly modules come from the wasm preset's build
// (VELKORA_WASM_BUILD, default build/wasm). While one is not built yet the
// page gets a stand-in that says so, and starts without it.
const ROOT = resolve(import.meta.dirname, '../../..');
const WASM = resolve(ROOT, process.env.VELKORA_WASM_BUILD ?? 'build/wasm');

// Each module: its script (the glue or its wrapper) and the .wasm the glue fetches.
const MODULES: Record<string, [string, string][]> = {
  'virtual:velkora-engine': [['mavo-js/index.mjs', 'mavo-js.wasm']],
  'virtual:velkora-notes-core': [
    ['notes-core-wasm/notes_core.mjs', 'notes_core.wasm'],
  ],
  'virtual:velkora-notes-convert': [
    ['notes-convert-module/notes_convert.mjs', 'notes_convert.wasm'],
  ],
};

function found(id: string): { script: string; wasm?: string } | undefined {
  for (const [script, wasm] of MODULES[id] ?? []) {
    const path = resolve(WASM, script);
    if (!existsSync(path)) continue;
    const binary = resolve(dirname(path), wasm);
    return { script: path, wasm: existsSync(binary) ? binary : undefined };
  }
  return undefined;
}

export function builtModule(id: string): string | undefined {
  return found(id)?.script;
}

/** The built files of a module, for build stamps. */
export function builtFiles(id: string): string[] {
  const f = found(id);
  return f ? [f.script, ...(f.wasm ? [f.wasm] : [])] : [];
}

export function wasmModules(): Plugin {
  return {
    name: 'velkora-wasm-modules',
    resolveId(id) {
      return id in MODULES ? '\0' + id : undefined;
    },
    load(id) {
      if (!id.startsWith('\0virtual:velkora-')) return undefined;
      const f = found(id.slice(1));
      if (!f) return 'export const available = false;\nexport const module = null;\nexport const locateFile = undefined;\n';
      // The glue looks for its .wasm beside the script that runs it; in the
      // bundle that is another place, so it is told the asset's URL.
      const lines = [`import * as m from ${JSON.stringify(f.script)};`, 'export const available = true;', 'export const module = m;'];
      if (f.wasm) {
        lines.push(`import wasmUrl from ${JSON.stringify(f.wasm + '?url')};`);
        lines.push("export const locateFile = (path) => (path.endsWith('.wasm') ? wasmUrl : path);");
      } else lines.push('export const locateFile = undefined;');
      return lines.join('\n') + '\n';
    },
  };
}
