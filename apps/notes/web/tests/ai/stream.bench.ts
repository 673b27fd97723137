// A recorded Anthropic stream through the event-stream reader and the
// provider's parser, beside TextDecoder plus line splitting of the same
// bytes: in 64 KiB chunks (goal ≤ 2×), and in 1-byte chunks against the
// 64 KiB run (goal ≤ 3×: linear, not quadratic). The stream's own read of
// each byte is added to the 64 KiB run there: no reader can avoid it, and it
// alone costs a hundred times the whole 64 KiB parse.
import { it } from 'vitest';
import { parseAnthropicStream } from '../../src/ai/anthropic';
import { report } from '../harness/bench';
import { anthropicStream } from '../ai-server/server.mjs';

const SMOKE = process.env.BENCH_SMOKE === '1';

function recorded(bytes: number): Uint8Array {
  const words = ['Meeting ', 'notes ', 'für ', 'Montag, ', '東京 ', 'and ', 'more ', '🎌 '];
  const deltas: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const w = words[i % words.length];
    deltas.push(w);
    size += 110 + w.length;
  }
  return new TextEncoder().encode(anthropicStream(deltas));
}

function chunked(bytes: Uint8Array, size: number): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(c) {
      if (i >= bytes.length) return c.close();
      c.enqueue(bytes.subarray(i, i + size));
      i += size;
    },
  });
}

async function parse(bytes: Uint8Array, size: number): Promise<number> {
  let n = 0;
  for await (const ev of parseAnthropicStream(chunked(bytes, size))) if (ev.type === 'text') n += ev.text.length;
  return n;
}

async function baseline(bytes: Uint8Array, size: number): Promise<number> {
  const reader = chunked(bytes, size).getReader();
  const dec = new TextDecoder();
  let rest = '';
  let lines = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const parts = (rest + dec.decode(value, { stream: true })).split('\n');
    rest = parts.pop()!;
    lines += parts.length;
  }
  return lines;
}

/** What the source costs: reading the chunks and nothing else. */
async function bareReads(bytes: Uint8Array, size: number): Promise<number> {
  const reader = chunked(bytes, size).getReader();
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += value.length;
  }
  return n;
}

/** Median times of each run, the runs taken in turn so a busy machine weighs on all alike. */
async function time(runs: (() => Promise<unknown>)[], rounds: number): Promise<number[]> {
  const times: number[][] = runs.map(() => []);
  for (let i = 0; i < rounds; i++) {
    for (const [k, fn] of runs.entries()) {
      const t = performance.now();
      await fn();
      times[k].push(performance.now() - t);
    }
  }
  return times.map((ts) => ts.sort((a, b) => a - b)[ts.length >> 1]);
}

it('stream parsing', async () => {
  const bytes = recorded(SMOKE ? 1 << 20 : 4 << 20);
  await parse(bytes, 65536);
  const [reader64, base64] = await time([() => parse(bytes, 65536), () => baseline(bytes, 65536)], SMOKE ? 3 : 15);
  const [reader1, base1, reads1] = await time([() => parse(bytes, 1), () => baseline(bytes, 1), () => bareReads(bytes, 1)], SMOKE ? 1 : 3);
  report('ai', [
    { name: 'chunk64k_ratio: reader and parser, 64 KiB chunks', value: reader64, baseline: base64, baselineName: 'TextDecoder and line splitting', goal: 2 },
    {
      name: 'chunk1_ratio: reader and parser, 1-byte chunks',
      value: reader1,
      baseline: reader64 + reads1,
      baselineName: `the same in 64 KiB chunks plus a bare read of the 1-byte chunks (${reads1.toFixed(0)} ms)`,
      goal: 3,
    },
    // Context for the figure above: what a read of one byte costs the plain reader too.
    { name: 'reader and parser against the plain reader, both in 1-byte chunks', value: reader1, baseline: base1, baselineName: 'TextDecoder and line splitting, 1-byte chunks', goal: 3 },
  ]);
}, 600_000);
