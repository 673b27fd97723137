// The test server: serves a built page folder on 127.0.0.1 with the page's
// content security policy, resolving paths the way the desktop shell does.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, resolve, sep } from 'node:path';
import { TestRelay } from '../relay/relay.mjs';

export const DIST = resolve(import.meta.dirname, '../../../dist');
export const DIST_E2E = resolve(import.meta.dirname, '../../../dist-e2e');

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.wasm': 'application/wasm', '.js': 'text/javascript', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

/** The page's policy: the desktop's directives over this server's origin and the loopback servers of the tests. */
export function policy(extraConnect = []) {
  const self = "'self'";
  const connect = [self, 'ws://127.0.0.1:*', 'http://127.0.0.1:*', 'http://localhost:*', ...extraConnect].join(' ');
  return [
    `default-src ${self}`,
    `connect-src ${connect}`,
    `script-src ${self} 'wasm-unsafe-eval'`,
    `style-src ${self} 'unsafe-inline'`,
    `img-src ${self} blob: data:`,
    `media-src ${self} blob: data:`,
    `font-src ${self} data:`,
    `worker-src ${self} blob:`,
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'none'",
  ].join('; ');
}

async function tryRead(root, rel) {
  const full = normalize(join(root, rel));
  if (full !== root && !full.startsWith(root + sep)) return undefined;
  try {
    return { bytes: await readFile(full), path: full };
  } catch {
    return undefined;
  }
}

/** Path → file: the name, then name.html, then name/index.html, then the page document. */
async function resolvePath(roots, urlPath) {
  let p = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath;
  try {
    p = decodeURIComponent(p);
  } catch {
    // left as sent
  }
  p = p === '' ? 'index.html' : p.replace(/^\//, '');
  for (const root of roots) {
    for (const candidate of [p, `${p}.html`, `${p}/index.html`]) {
      const hit = await tryRead(root, candidate);
      if (hit) return hit;
    }
  }
  return tryRead(roots[0], 'index.html');
}

/**
 * Starts the server on 127.0.0.1 (port 0 picks a free one); resolves {url, relay, close}.
 * handlers: path → (req, res), for the services a test answers itself. The
 * test relay answers the page's own "/api/notes/ws".
 */
export function startServer({ roots = [DIST], port = 0, extraConnect = [], handlers = {}, hostile = null } = {}) {
  const csp = policy(extraConnect);
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const handler = handlers[url.pathname];
    if (handler) {
      await handler(req, res);
      return;
    }
    const hit = await resolvePath(roots, url.pathname);
    if (!hit) {
      res.writeHead(404).end();
      return;
    }
    const ext = hit.path.slice(hit.path.lastIndexOf('.'));
    res.writeHead(200, {
      'Content-Type': TYPES[ext] ?? 'application/octet-stream',
      'Content-Security-Policy': csp,
      'Cache-Control': 'no-store',
    });
    res.end(hit.bytes);
  });
  const relay = new TestRelay({ hostile });
  relay.attach(server);
  return new Promise((resolveStart, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: bound } = server.address();
      const close = () => {
        relay.close();
        return new Promise((r) => server.close(() => r()));
      };
      resolveStart({ url: `http://127.0.0.1:${bound}`, relay, close });
    });
  });
}
