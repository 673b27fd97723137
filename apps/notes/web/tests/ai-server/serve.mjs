// The fake provider as a process of its own, for the desktop check: every
// request gets the same stream, Anthropic's or OpenAI's.
// serve.mjs [summary] [host] [anthropic|openai]. Prints
// its address, then, on SIGTERM, every recorded request as one JSON line.
import { anthropicStream, openAiStream, startAiServer } from './server.mjs';

const summary = process.argv[2] ?? 'A short summary.';
const server = await startAiServer({ host: process.argv[3] ?? '127.0.0.1' });
server.setFallback({ chunks: [(process.argv[4] === 'openai' ? openAiStream : anthropicStream)([summary])] });
process.stdout.write(`${server.url}\n`);
process.on('SIGTERM', async () => {
  process.stdout.write(`${JSON.stringify(server.requests)}\n`);
  await server.close();
  process.exit(0);
});
