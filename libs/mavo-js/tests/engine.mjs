// Loads the built module the way the page's start-up does, with the bytes
// read from the build folder (MAVO_JS_BUILD, default build/wasm/mavo-js).
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.MAVO_JS_BUILD ?? path.resolve(here, '../../../build/wasm/mavo-js');
const api = await import(pathToFileURL(path.join(buildDir, 'index.mjs')).href);
await api.init({ wasmBinary: readFileSync(path.join(buildDir, 'mavo-js.wasm')) });
export default api;

// A small deterministic generator (mulberry32) for the random tests.
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function hex(bytes) {
  return Buffer.from(bytes).toString('hex');
}

// Runs fn and returns the errors that callbacks threw: the engine's wrapper
// hands each to queueMicrotask to be thrown again there.
export function caughtLater(fn) {
  const seen = [];
  const original = globalThis.queueMicrotask;
  globalThis.queueMicrotask = (task) => {
    try {
      task();
    } catch (e) {
      seen.push(e);
    }
  };
  try {
    fn();
  } finally {
    globalThis.queueMicrotask = original;
  }
  return seen;
}
