// The converter module as a module worker in Chromium, under the page's
// policy (worker-src the own origin and blob:, 'wasm-unsafe-eval'): the worker
// imports a Markdown file and the page reports the plan's counts back.
// Chromium is driven over --remote-debugging-pipe; no npm package.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const build = process.env.NOTES_CONVERT_BUILD;
const csp = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; connect-src 'self'";

const files = {
  '/': ['text/html', '<!doctype html><meta charset="utf-8"><script type="module" src="/page.mjs"></script>'],
  '/page.mjs': ['text/javascript', `
    const w = new Worker('/worker.mjs', { type: 'module' });
    w.onmessage = (e) => fetch('/result', { method: 'POST', body: JSON.stringify(e.data) });
    w.onerror = (e) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(e.message) }) });`],
  '/worker.mjs': ['text/javascript', `
    import createNotesConvert from '/notes_convert.mjs';
    try {
      const M = await createNotesConvert();
      const md = new TextEncoder().encode('# Hello\\n\\nA *worker* import.\\n');
      const frame = M.import_file(JSON.stringify({ kind: 'markdown', fileName: 'w.md' }), md);
      const n = new DataView(frame.buffer).getUint32(0, true);
      const plan = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + n)));
      postMessage({ ping: M.ping(), title: plan.page.title, pages: plan.stats.pages });
    } catch (e) {
      postMessage({ error: String(e) });
    }`],
  '/notes_convert.mjs': ['text/javascript', null],
  '/notes_convert.wasm': ['application/wasm', null],
};

const result = new Promise((resolve) => {
  const server = http.createServer((req, res) => {
    if (req.url === '/result') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => { res.end(); server.close(); resolve(JSON.parse(body)); });
      return;
    }
    const f = files[req.url];
    if (!f) { res.statusCode = 404; res.end(); return; }
    res.setHeader('Content-Type', f[0]);
    res.setHeader('Content-Security-Policy', csp);
    res.end(f[1] ?? fs.readFileSync(path.join(build, req.url)));
  });
  server.listen(0, '127.0.0.1', () => launch(server.address().port));
});

let browser;
function launch(port) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'convert-worker-'));
  browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    `http://127.0.0.1:${port}/`,
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  browser.on('exit', () => fs.rmSync(profile, { recursive: true, force: true }));
}

const timer = setTimeout(() => { console.error('no answer from the worker in 50 s'); browser?.kill(); process.exit(1); }, 50000);
const got = await result;
clearTimeout(timer);
// Browser.close over the pipe: one JSON message ended by a NUL byte.
browser.stdio[3].write(JSON.stringify({ id: 1, method: 'Browser.close' }) + '\0');
const expected = { ping: 'Velkora Notes 3.14159.0', title: 'Hello', pages: 1 };
if (JSON.stringify(got) !== JSON.stringify(expected)) {
  console.error('worker answered', got);
  process.exit(1);
}
console.log('worker ok', got);
