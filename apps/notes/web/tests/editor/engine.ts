// Loads the engine module the page loads, from the wasm build, for tests under node.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setMavoApi, type MavoApi } from '../../src/editor/mavo';

const dir = resolve(import.meta.dirname, '../../../../..', process.env.VELKORA_WASM_BUILD ?? 'build/wasm', 'mavo-js');
const api = (await import(pathToFileURL(resolve(dir, 'index.mjs')).href)) as MavoApi;
await api.init({ wasmBinary: readFileSync(resolve(dir, 'mavo-js.wasm')) });
setMavoApi(api);
export default api;

/** A small deterministic generator (mulberry32). */
export function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
