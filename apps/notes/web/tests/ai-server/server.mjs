// A fake AI provider on 127.0.0.1 for the tests: each request takes the next
// scripted answer, and every request is recorded. It answers CORS as the
// public APIs do, so the page's fetch gets through.
import { createServer } from 'node:http';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-expose-headers': 'retry-after',
};

/**
 * A script entry: {status?, headers?, body?: string, chunks?: string[] (sent one by one),
 * endless?: true (never ends), reset?: true (connection cut after the chunks), noBody?: true}
 */
export async function startAiServer({ host = '127.0.0.1' } = {}) {
  const queue = [];
  const requests = [];
  const sockets = new Set();
  let fallback = { status: 404, body: '{"error":{"message":"no script"}}' };
  const server = createServer((req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', async () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body: body ? JSON.parse(body) : null });
      const s = queue.shift() ?? fallback;
      const headers = { ...CORS, 'content-type': s.chunks ? 'text/event-stream' : 'application/json', ...(s.headers ?? {}) };
      if (s.noBody) {
        res.writeHead(s.status ?? 204, headers);
        res.end();
        return;
      }
      res.writeHead(s.status ?? 200, headers);
      if (s.chunks) {
        for (const c of s.chunks) {
          res.write(c);
          await new Promise((r) => setImmediate(r));
        }
        if (s.reset) {
          req.socket.destroy();
          return;
        }
        if (s.endless) return;
      }
      res.end(s.body ?? '');
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((r) => server.listen(0, host, r));
  const { port } = server.address();
  return {
    url: `http://${host}:${port}`,
    port,
    requests,
    script(...entries) {
      queue.push(...entries);
    },
    setFallback(entry) {
      fallback = entry;
    },
    reset() {
      queue.length = 0;
      requests.length = 0;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// Stream builders shared by the tests and the benchmark.
export const sse = (event, data) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

export function anthropicStream(texts, { model = 'claude-sonnet-5-5', stop = 'end_turn', usage = { input_tokens: 10, output_tokens: 1 }, thinking = [] } = {}) {
  let out = sse('message_start', { type: 'message_start', message: { model, usage } });
  let index = 0;
  if (thinking.length) {
    out += sse('content_block_start', { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '' } });
    for (const t of thinking) out += sse('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking: t } });
    index++;
  }
  out += sse('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
  out += ': a comment\n\n' + sse('ping', { type: 'ping' });
  for (const t of texts) out += sse('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: t } });
  out += sse('message_delta', { type: 'message_delta', delta: { stop_reason: stop }, usage: { output_tokens: texts.length } });
  out += sse('message_stop', { type: 'message_stop' });
  return out;
}

export function openAiStream(texts, { model = 'gpt-5-mini', finish = 'stop', usage = { prompt_tokens: 12, completion_tokens: 3, prompt_tokens_details: { cached_tokens: 4 } } } = {}) {
  let out = '';
  for (const t of texts) out += `data: ${JSON.stringify({ model, choices: [{ delta: { content: t } }] })}\n\n`;
  out += `data: ${JSON.stringify({ model, choices: [{ delta: {}, finish_reason: finish }] })}\n\n`;
  if (usage) out += `data: ${JSON.stringify({ model, choices: [], usage })}\n\n`;
  return out + 'data: [DONE]\n\n';
}
