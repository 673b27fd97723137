// Builds the page once when it is missing; every area's suite serves it.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { DIST } from './server.mjs';

export default function setup(): void {
  if (existsSync(resolve(DIST, 'index.html'))) return;
  execFileSync('npm', ['run', 'build'], { cwd: resolve(import.meta.dirname, '../..'), stdio: 'inherit' });
}
