// Builds what the browser suites serve, only when its sources changed: the
// page (apps/notes/dist, which the desktop build makes too) and the
// test-only pages (apps/notes/dist-e2e).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { builtFiles } from '../../wasm-modules';
import { DIST, DIST_E2E } from './server.mjs';

const WEB = resolve(import.meta.dirname, '../..');

function files(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

function digest(paths: string[]): string {
  const h = createHash('sha256');
  for (const p of paths.sort()) h.update(`${relative(WEB, p)} `).update(readFileSync(p)).update('\n');
  return h.digest('hex');
}

function buildIfChanged(out: string, inputs: string[], args: string[]): void {
  const stamp = join(out, '.e2e-sources-sha256');
  const want = digest(inputs);
  if (existsSync(join(out, 'index.html')) || existsSync(join(out, 'tests'))) {
    if (existsSync(stamp) && readFileSync(stamp, 'utf8') === want) return;
  }
  // Not the test runner's NODE_ENV: the page is built as it ships.
  execFileSync('npx', args, { cwd: WEB, stdio: 'inherit', env: { ...process.env, NODE_ENV: 'production' } });
  writeFileSync(stamp, want);
}

export default function setup(): void {
  const wasm = ['virtual:velkora-engine', 'virtual:velkora-notes-core', 'virtual:velkora-notes-convert']
    .flatMap(builtFiles);
  const common = [...files(join(WEB, 'src')), ...['index.html', 'package-lock.json', 'wasm-modules.ts', 'tsconfig.json'].map((f) => join(WEB, f)), ...wasm];
  buildIfChanged(DIST, [...common, join(WEB, 'vite.config.ts')], ['vite', 'build', '--logLevel', 'warn']);
  buildIfChanged(DIST_E2E, [...common, ...files(join(WEB, 'tests/pages')), join(WEB, 'vite.e2e.config.ts')], ['vite', 'build', '--config', 'vite.e2e.config.ts', '--logLevel', 'warn']);
}
