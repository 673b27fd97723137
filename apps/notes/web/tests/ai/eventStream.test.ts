import { describe, expect, it } from 'vitest';
import { AiError, readEventStream } from '../../src/ai';
import { MAX_EVENT_CHARS } from '../../src/ai/eventStream';
import { anthropicStream } from '../ai-server/server.mjs';

const enc = new TextEncoder();

function streamOf(chunks: (string | Uint8Array)[], opts: { fail?: boolean } = {}): ReadableStream<Uint8Array> {
  let i = 0;
  return new ReadableStream({
    pull(c) {
      if (i < chunks.length) {
        const x = chunks[i++];
        c.enqueue(typeof x === 'string' ? enc.encode(x) : x);
      } else if (opts.fail) c.error(new TypeError('socket hang up'));
      else c.close();
    },
  });
}

async function collect(chunks: (string | Uint8Array)[], signal?: AbortSignal) {
  const out = [];
  for await (const ev of readEventStream(streamOf(chunks), signal)) out.push(ev);
  return out;
}

describe('readEventStream', () => {
  it.each([
    ['LF', 'event: a\ndata: 1\ndata: 2\n\n: note\ndata: x\n\n', [{ event: 'a', data: '1\n2' }, { event: 'message', data: 'x' }]],
    ['CRLF', 'event: a\r\ndata: 1\r\n\r\ndata:x\r\n\r\n', [{ event: 'a', data: '1' }, { event: 'message', data: 'x' }]],
    ['CR', 'event: a\rdata: 1\r\rdata:  two\r\r', [{ event: 'a', data: '1' }, { event: 'message', data: ' two' }]],
    ['last event without a blank line', 'data: 1\n\ndata: last\nevent: end ', [{ event: 'message', data: '1' }, { event: 'end', data: 'last' }]],
    ['unknown fields and bare names', 'id: 3\nretry: 5\ndata\n\n', [{ event: 'message', data: '' }]],
  ])('%s', async (_name, text, want) => {
    expect(await collect([text])).toEqual(want);
  });

  it('gives the same events however the bytes are cut', async () => {
    const text = anthropicStream(['Grüße ', 'aus ', '東京 🎌'], { thinking: ['hm'] }).replace(/\n/g, (m, i) => (i % 3 ? '\r\n' : m));
    const bytes = enc.encode(text);
    const whole = await collect([bytes]);
    expect(whole.length).toBeGreaterThan(5);
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let round = 0; round < 20; round++) {
      const parts: Uint8Array[] = [];
      for (let i = 0; i < bytes.length; ) {
        const n = round === 0 ? 1 : 1 + Math.floor(rand() * 40);
        parts.push(bytes.subarray(i, i + n));
        i += n;
      }
      expect(await collect(parts)).toEqual(whole);
    }
  });

  it('gives the same events when tiny and large chunks mix', async () => {
    // Lines longer than the bytes kept for tiny chunks, a CR at a chunk's end, a character cut in two.
    const long = '東'.repeat(9000);
    const text = `event: a\rdata: ${long}\r\n\r\ndata: é🎌\n\ndata: x${long}y\r\rdata: end\n\n`;
    const bytes = enc.encode(text);
    const whole = await collect([bytes]);
    expect(whole).toEqual([
      { event: 'a', data: long },
      { event: 'message', data: 'é🎌' },
      { event: 'message', data: `x${long}y` },
      { event: 'message', data: 'end' },
    ]);
    const cut = (sizes: number[]) => {
      const parts: Uint8Array[] = [];
      for (let i = 0, k = 0; i < bytes.length; k++) {
        const n = sizes[k % sizes.length];
        parts.push(bytes.subarray(i, i + n));
        i += n;
      }
      return parts;
    };
    for (const sizes of [[1], [1, 1, 20000], [3, 7000], [16384, 1], [2, 0, 40000]]) expect(await collect(cut(sizes))).toEqual(whole);
  });

  it('gives the events before a fault in the same chunk', async () => {
    const out: unknown[] = [];
    const read = async () => {
      for await (const ev of readEventStream(streamOf(['data: 1\n\ndata: ' + 'x'.repeat(MAX_EVENT_CHARS) + '\n']))) out.push(ev);
    };
    await expect(read()).rejects.toMatchObject({ kind: 'badResponse' });
    expect(out).toEqual([{ event: 'message', data: '1' }]);
  });

  it('ends a line without end as unreadable, in linear time', async () => {
    const piece = 'x'.repeat(64 * 1024);
    const chunks = Array.from({ length: Math.ceil(MAX_EVENT_CHARS / piece.length) + 2 }, () => piece);
    const err = await collect(['data: ', ...chunks]).catch((e) => e);
    expect(err).toBeInstanceOf(AiError);
    expect([err.kind, err.message]).toEqual(['badResponse', 'The provider sent an unreadable stream']);
    const many = Array.from({ length: 200 }, () => 'data: ' + 'y'.repeat(50000) + '\n');
    const err2 = await collect(many).catch((e) => e);
    expect(err2.message).toBe('The provider sent an unreadable stream');
  });

  it('reports an abort and a broken connection', async () => {
    const ac = new AbortController();
    ac.abort();
    await expect(collect(['data: 1\n\n'], ac.signal)).rejects.toMatchObject({ kind: 'aborted', message: 'Stopped' });
    const out: unknown[] = [];
    const broken = async () => {
      for await (const ev of readEventStream(streamOf(['data: 1\n\n', 'data: 2'], { fail: true }))) out.push(ev);
    };
    await expect(broken()).rejects.toMatchObject({ kind: 'network', message: 'The connection was interrupted' });
    expect(out).toEqual([{ event: 'message', data: '1' }]);
  });
});
