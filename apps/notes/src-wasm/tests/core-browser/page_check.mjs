// The notes-core module in a page of headless Chromium, served on 127.0.0.1
// under the page's content security policy: the page loads the module,
// makes a notebook with a section and a page and reads its tree back. Any
// policy violation fails the check, apart from the one the page provokes on
// purpose to show that the policy is in force. Chromium is driven over
// --remote-debugging-pipe; no npm package.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { policy } from '../../../web/tests/harness/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.NOTES_CORE_BUILD ?? path.resolve(here, '../../../../../build/wasm/notes-core-wasm');
const csp = policy();

const page = `
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
  });
  const report = (body) => fetch('/result', { method: 'POST', body: JSON.stringify(body) });
  try {
    const { default: createNotesCore } = await import('/notes_core.mjs');
    const m = await createNotesCore();
    const ok = (text) => {
      const v = JSON.parse(text);
      if (!v.ok) throw new Error(text);
      return v.ok;
    };
    const made = ok(m.dispatch('{"type":"createNotebook","name":"Browser","id":"nb-web","now":1000}'));
    const section = ok(m.dispatch('{"type":"createSection","notebook":"nb-web","title":"Inbox","now":1001}')).id;
    ok(m.dispatch(JSON.stringify({ type: 'createPage', notebook: 'nb-web', parent: section, title: 'First', now: 1002 })));
    const tree = ok(m.dispatch('{"type":"getTree","notebook":"nb-web"}')).tree;
    const effects = m.take_persist_effects();
    let evalRefused = false;
    try {
      new Function('return 1')();
    } catch (e) {
      evalRefused = e instanceof EvalError;
    }
    // The violation event is dispatched after the refused call returns.
    await new Promise((r) => setTimeout(r, 100));
    await report({
      ping: m.ping(),
      notebook: made.notebook.info.name,
      tree: tree.map((s) => [s.kind, s.title, s.children.map((p) => [p.kind, p.title])]),
      effects: effects instanceof Uint8Array && effects.length > 4,
      evalRefused,
      violations,
    });
  } catch (e) {
    await report({ error: String(e && e.stack ? e.stack : e), violations });
  }`;

const files = {
  '/': ['text/html', '<!doctype html><meta charset="utf-8"><title>notes-core</title><script type="module" src="/page.mjs"></script>'],
  '/page.mjs': ['text/javascript', page],
  '/notes_core.mjs': ['text/javascript', null],
  '/notes_core.wasm': ['application/wasm', null],
};

let browser;
const result = new Promise((resolve) => {
  const server = http.createServer((req, res) => {
    if (req.url === '/result' && req.method === 'POST') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.end();
        server.close();
        resolve(JSON.parse(body));
      });
      return;
    }
    const f = files[req.url];
    if (!f) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('Content-Type', f[0]);
    res.setHeader('Content-Security-Policy', csp);
    res.setHeader('Cache-Control', 'no-store');
    res.end(f[1] ?? fs.readFileSync(path.join(build, req.url)));
  });
  server.listen(0, '127.0.0.1', () => launch(server.address().port));
});

// One DevTools message over the pipe: JSON ended by a NUL byte.
let nextId = 1;
function send(method, params = {}) {
  browser.stdio[3].write(JSON.stringify({ id: nextId++, method, params }) + '\0');
}

function launch(port) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'notes-core-page-'));
  browser = spawn('/usr/bin/chromium', [
    '--headless', '--no-sandbox', `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  browser.on('exit', () => fs.rmSync(profile, { recursive: true, force: true }));
  send('Target.createTarget', { url: `http://127.0.0.1:${port}/` });
}

const timer = setTimeout(() => {
  console.error('no answer from the page in 50 s');
  browser?.kill();
  process.exit(1);
}, 50000);
const got = await result;
clearTimeout(timer);
send('Browser.close');

const expected = {
  ping: 'Velkora Notes 3.14159.0',
  notebook: 'Browser',
  tree: [['section', 'Inbox', [['page', 'First']]]],
  effects: true,
  evalRefused: true,
  violations: [{ directive: 'script-src', blocked: 'eval' }],
};
if (JSON.stringify(got) !== JSON.stringify(expected)) {
  console.error('the page answered', JSON.stringify(got));
  process.exit(1);
}
console.log('page ok', JSON.stringify(got));
