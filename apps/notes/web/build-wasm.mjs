// Before the page is built: the wasm preset builds the page's WebAssembly
// modules when they are missing (VELKORA_WASM_BUILD, default build/wasm).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../../..');
const wasm = resolve(root, process.env.VELKORA_WASM_BUILD ?? 'build/wasm');
const targets = [['mavo-js', 'mavo-js/index.mjs']].filter(([, file]) => !existsSync(resolve(wasm, file)));

if (targets.length && !process.env.VELKORA_WASM_BUILD) {
  const env = { ...process.env, NODE_PATH: '/usr/share/nodejs' };
  const run = (args) => {
    const r = spawnSync('cmake', args, { cwd: root, stdio: 'inherit', env });
    if (r.status !== 0) process.exit(r.status ?? 1);
  };
  console.log(`building the page's WebAssembly modules: ${targets.map(([t]) => t).join(', ')}`);
  run(['--preset', 'wasm']);
  run(['--build', '--preset', 'wasm', '-j3', '--target', ...targets.map(([t]) => t)]);
}
