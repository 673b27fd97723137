#!/usr/bin/env node
// The trace replay in a WebKitGTK page (under xvfb-run), served from
// 127.0.0.1 with the application's policy.
//   node in-page.mjs [--build DIR] [--trace NAME]
import http from 'node:http';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { POLICY } from '../tests/page/serve.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const args = { build: path.join(root, 'build/wasm'), trace: 'automerge-paper', browsers: ['webkit'] };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--build') args.build = path.resolve(argv[++i]);
  else if (argv[i] === '--trace') args.trace = argv[++i];
  else if (argv[i] === '--browser') args.browsers = [argv[++i]];
  else throw new Error(`unknown argument ${argv[i]}`);
}
const dir = path.join(args.build, 'mavo-js');
const files = {
  '/': [path.join(here, 'page.html'), 'text/html'],
  '/page-run.mjs': [path.join(here, 'page-run.mjs'), 'text/javascript'],
  '/index.mjs': [path.join(dir, 'index.mjs'), 'text/javascript'],
  '/mavo-js.mjs': [path.join(dir, 'mavo-js.mjs'), 'text/javascript'],
  '/mavo-js.wasm': [path.join(dir, 'mavo-js.wasm'), 'application/wasm'],
  '/trace.json.gz': [path.join(root, '../shared/data/traces/sequential', `${args.trace}.json.gz`), 'application/octet-stream'],
};
const server = http.createServer((req, res) => {
  const f = files[new URL(req.url, 'http://127.0.0.1').pathname];
  res.setHeader('Content-Security-Policy', POLICY);
  if (!f) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': f[1] }).end(readFileSync(f[0]));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
for (const browser of args.browsers) {
  if (browser !== 'webkit') {
    // Headless chromium's page dump runs on virtual time, which stops the
    // page's clocks: its figures would all read 0.
    throw new Error('only WebKitGTK is measured in the page');
  }
  const out = (await run('xvfb-run', ['-a', '/usr/bin/python3', path.join(root, 'libs/mavo-js/tests/page/webkit_check.py'), url, '300'],
    { timeout: 330000 })).stdout;
  const m = out.match(/\{"ok".*\}/);
  console.log(browser, args.trace, m ? m[0].replace(/&quot;/g, '"') : out.slice(-300));
}
server.close();
