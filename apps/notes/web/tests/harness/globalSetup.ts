// Builds what the browser suites serve, only when its sources changed: the
// page (apps/notes/dist, which the desktop build makes too, with the same
// stamp) and the test-only pages (apps/notes/dist-e2e).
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
  if (existsSync(join(out, 'tests')) && existsSync(stamp) && readFileSync(stamp, 'utf8') === want) return;
  // Not the test runner's NODE_ENV: the page is built as it ships.
  execFileSync('npx', args, { cwd: WEB, stdio: 'inherit', env: { ...process.env, NODE_ENV: 'production' } });
  writeFileSync(stamp, want);
}

const ROOT = resolve(WEB, '../../..');

/**
 * The stamp cmake/notes-web.cmake writes beside the page it built; the same
 * here means one build serves the desktop and the browser checks.
 */
function pageStamp(): string {
  const sources = [
    ...files(join(WEB, 'src')).map((p) => relative(WEB, p)),
    ...['index.html', 'package.json', 'package-lock.json', 'vite.config.ts', 'wasm-modules.ts', 'build-wasm.mjs', 'tsconfig.json'],
  ].sort();
  let all = '';
  const sha = (p: string) => createHash('sha256').update(readFileSync(p)).digest('hex');
  for (const f of sources) if (existsSync(join(WEB, f))) all += `${f} ${sha(join(WEB, f))}\n`;
  const wasm = resolve(ROOT, process.env.VELKORA_WASM_BUILD ?? 'build/wasm');
  // The same list as cmake/notes-web.cmake.
  const built = [
    'mavo-js/index.mjs', 'mavo-js/mavo-js.mjs', 'mavo-js/mavo-js.wasm',
    'notes-core-wasm/notes_core.mjs', 'notes-core-wasm/notes_core.wasm',
    'notes-convert-module/notes_convert.mjs', 'notes-convert-module/notes_convert.wasm',
  ];
  for (const f of built) {
    if (existsSync(join(wasm, f))) all += `wasm:${f} ${sha(join(wasm, f))}\n`;
  }
  return createHash('sha256').update(all).digest('hex');
}

function buildPage(): void {
  const stamp = join(DIST, '.sources-sha256');
  const want = pageStamp();
  if (existsSync(join(DIST, 'index.html')) && existsSync(stamp) && readFileSync(stamp, 'utf8') === want) return;
  execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], { cwd: WEB, stdio: 'inherit', env: { ...process.env, NODE_ENV: 'production' } });
  writeFileSync(stamp, want);
}

export default function setup(): void {
  const wasm = ['virtual:velkora-engine', 'virtual:velkora-notes-core', 'virtual:velkora-notes-convert']
    .flatMap(builtFiles);
  const common = [...files(join(WEB, 'src')), ...['index.html', 'package-lock.json', 'wasm-modules.ts', 'tsconfig.json'].map((f) => join(WEB, f)), ...wasm];
  buildPage();
  buildIfChanged(DIST_E2E, [...common, ...files(join(WEB, 'tests/pages')), join(WEB, 'vite.e2e.config.ts')], ['vite', 'build', '--config', 'vite.e2e.config.ts', '--logLevel', 'warn']);
}
