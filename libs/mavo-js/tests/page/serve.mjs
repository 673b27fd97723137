// Serves the built module, its wrapper and the check page from 127.0.0.1
// with the application's content security policy on every response.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

export const POLICY = [
  "default-src 'self'",
  "connect-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' blob: data:",
  "media-src 'self' blob: data:",
  "font-src 'self' data:",
  "worker-src 'self' blob:",
  "frame-src 'none'",
  "object-src 'none'",
  "base-uri 'self'",
  "form-action 'none'",
].join('; ');

const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };

export function serve(buildDir, pageDir) {
  const files = {
    '/': path.join(pageDir, 'check.html'),
    '/check.mjs': path.join(pageDir, 'check.mjs'),
    '/index.mjs': path.join(buildDir, 'index.mjs'),
    '/mavo-js.mjs': path.join(buildDir, 'mavo-js.mjs'),
    '/mavo-js.wasm': path.join(buildDir, 'mavo-js.wasm'),
  };
  const server = http.createServer(async (req, res) => {
    const file = files[new URL(req.url, 'http://127.0.0.1').pathname];
    res.setHeader('Content-Security-Policy', POLICY);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
