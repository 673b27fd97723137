// The module in a real page under the application's content security
// policy: Debian's chromium headless and WebKitGTK under xvfb-run. A browser
// that is not installed is skipped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { buildDir } from '../engine.mjs';
import { serve } from './serve.mjs';

const run = promisify(execFile);
const pageDir = path.dirname(fileURLToPath(import.meta.url));

async function withServer(fn) {
  const server = await serve(buildDir, pageDir);
  try {
    return await fn(`http://127.0.0.1:${server.address().port}/`);
  } finally {
    server.close();
  }
}

function lastJson(text) {
  const m = text.match(/\{"ok".*\}/);
  return m ? JSON.parse(m[0].replace(/&quot;/g, '"')) : { ok: false, error: text.slice(-300) };
}

test('chromium loads the module, edits and exchanges blobs under the policy', { skip: !existsSync('/usr/bin/chromium') }, async () => {
  const profile = mkdtempSync(path.join(tmpdir(), 'mavo-js-chromium-'));
  try {
    const result = await withServer(async (url) => {
      const { stdout } = await run(
        '/usr/bin/chromium',
        ['--headless', '--no-sandbox', `--user-data-dir=${profile}`, '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--no-first-run', '--virtual-time-budget=20000', '--dump-dom', url],
        { timeout: 60000, maxBuffer: 1 << 22 },
      );
      return lastJson(stdout);
    });
    assert.equal(result.ok, true, JSON.stringify(result));
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
});

const webkit = existsSync('/usr/bin/xvfb-run') && existsSync('/usr/lib/x86_64-linux-gnu/girepository-1.0/WebKit2-4.1.typelib');
test('WebKitGTK loads the module, edits and exchanges blobs under the policy', { skip: !webkit }, async () => {
  const result = await withServer(async (url) => {
    const { stdout } = await run('xvfb-run', ['-a', '/usr/bin/python3', path.join(pageDir, 'webkit_check.py'), url], {
      timeout: 60000,
    });
    return lastJson(stdout);
  });
  assert.equal(result.ok, true, JSON.stringify(result));
});
