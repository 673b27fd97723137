import { AiError, aborted, isAbort, unreadable } from './errors';

export interface SseEvent {
  event: string;
  data: string;
}

/** A line, or one event's data, beyond this ends the stream as unreadable. */
export const MAX_EVENT_CHARS = 8 * 1024 * 1024;

/** Small chunks without a line break wait here as bytes, decoded together once a line ends. */
const SMALL_BYTES = 16 * 1024;

const LF = 10;
const CR = 13;

function hasBreak(bytes: Uint8Array): boolean {
  // Stops at the first break, which a chunk of a live stream has near its start.
  for (let i = 0; i < bytes.length; i++) if (bytes[i] === LF || bytes[i] === CR) return true;
  return false;
}

// A search for a CR a text lacks costs less by this than by indexOf in the scan below.
const HAS_CR = /\r/;

/**
 * Server-sent events from a byte stream, as the events each chunk completes
 * (never an empty batch). Each chunk is scanned once and
 * decoded once; only an unfinished line is kept, so a server that never sends
 * a line break costs linear time and bounded memory. An error is thrown after
 * the events the chunk completed before it.
 */
export async function* readEventBatches(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<SseEvent[], void, undefined> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  // Bytes of small chunks without a line break, not decoded yet.
  let small = new Uint8Array(256);
  let smallLen = 0;
  // The unfinished line's decoded text, and whether a CR ended the last text (a LF may follow).
  let pending: string[] = [];
  let pendingChars = 0;
  let skipLF = false;
  let name = '';
  let data = '';
  let dataLines = 0;
  let dataChars = 0;

  const field = (line: string): void => {
    const c0 = line.charCodeAt(0);
    if (c0 === 58) return; // ':' starts a comment
    let key: string;
    let value: string;
    // The two fields every event has, without cutting out the key.
    if (c0 === 100 && line.startsWith('data:')) {
      key = 'data';
      value = line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5);
    } else if (c0 === 101 && line.startsWith('event:')) {
      key = 'event';
      value = line.charCodeAt(6) === 32 ? line.slice(7) : line.slice(6);
    } else {
      const colon = line.indexOf(':');
      key = colon < 0 ? line : line.slice(0, colon);
      value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.charCodeAt(0) === 32) value = value.slice(1);
    }
    if (key === 'event') name = value;
    else if (key === 'data') {
      dataChars += value.length + 1;
      if (dataChars > MAX_EVENT_CHARS) throw unreadable();
      data = dataLines++ === 0 ? value : data + '\n' + value;
    }
  };
  const dispatch = (out: SseEvent[]): void => {
    if (dataLines === 0 && name === '') return;
    out.push({ event: name || 'message', data });
    name = '';
    data = '';
    dataLines = 0;
    dataChars = 0;
  };
  const line = (text: string, out: SseEvent[]): void => {
    if (text === '') dispatch(out);
    else field(text);
  };
  const scan = (text: string, out: SseEvent[]): void => {
    let pos = 0;
    if (skipLF && text.length > 0) {
      if (text.charCodeAt(0) === LF) pos = 1;
      skipLF = false;
    }
    // Next LF and CR at or after pos; -1 when the text has none left.
    let lf = text.indexOf('\n', pos);
    let cr = HAS_CR.test(text) ? text.indexOf('\r', pos) : -1;
    while (pos < text.length) {
      if (lf >= 0 && lf < pos) lf = text.indexOf('\n', pos);
      if (cr >= 0 && cr < pos) cr = text.indexOf('\r', pos);
      const end = lf < 0 ? cr : cr < 0 ? lf : Math.min(lf, cr);
      if (end < 0) {
        pending.push(pos === 0 ? text : text.slice(pos));
        pendingChars += text.length - pos;
        if (pendingChars > MAX_EVENT_CHARS) throw unreadable();
        return;
      }
      const piece = text.slice(pos, end);
      const whole = pending.length ? pending.join('') + piece : piece;
      if (pending.length) {
        pending = [];
        pendingChars = 0;
      }
      if (text.charCodeAt(end) === CR) {
        if (end + 1 < text.length) pos = text.charCodeAt(end + 1) === LF ? end + 2 : end + 1;
        else {
          pos = end + 1;
          skipLF = true;
        }
      } else pos = end + 1;
      line(whole, out);
    }
  };
  const flushSmall = (): string => {
    const text = decoder.decode(small.subarray(0, smallLen), { stream: true });
    smallLen = 0;
    return text;
  };

  try {
    for (;;) {
      if (signal?.aborted) throw aborted();
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (err) {
        if (signal?.aborted || isAbort(err)) throw aborted();
        throw new AiError('network', 'The connection was interrupted');
      }
      if (chunk.done) break;
      const bytes = chunk.value;
      if (bytes.length === 0) continue;
      const fits = smallLen + bytes.length <= SMALL_BYTES;
      const brk = fits && hasBreak(bytes);
      const viaSmall = fits && (smallLen > 0 || !brk);
      if (viaSmall) {
        if (smallLen + bytes.length > small.length) {
          const grown = new Uint8Array(Math.min(SMALL_BYTES, Math.max(small.length * 2, smallLen + bytes.length)));
          grown.set(small.subarray(0, smallLen));
          small = grown;
        }
        if (bytes.length < 16) for (let i = 0; i < bytes.length; i++) small[smallLen + i] = bytes[i];
        else small.set(bytes, smallLen);
        smallLen += bytes.length;
        if (!brk) continue;
      }
      const out: SseEvent[] = [];
      try {
        if (smallLen > 0) scan(flushSmall(), out);
        if (!viaSmall) scan(decoder.decode(bytes, { stream: true }), out);
      } catch (err) {
        if (out.length) yield out;
        throw err;
      }
      if (out.length) yield out;
    }
    const tail = (smallLen > 0 ? flushSmall() : '') + decoder.decode();
    if (tail) pending.push(tail);
    // The last line, when the stream ended without a line break.
    const rest = pending.join('');
    for (const line of rest.split(/\r\n|\r|\n/)) {
      if (line.startsWith('data:')) {
        let v = line.slice(5);
        if (v.startsWith(' ')) v = v.slice(1);
        data = dataLines++ === 0 ? v : data + '\n' + v;
      } else if (line.startsWith('event:')) {
        name = line.slice(6).trim();
      }
    }
    const last: SseEvent[] = [];
    dispatch(last);
    if (last.length) yield last;
  } finally {
    reader.releaseLock();
  }
}

/**
 * The items of batches one at a time. An item already at hand costs one
 * resolved promise, far less than a generator's yield.
 */
class Flattened<T> implements AsyncGenerator<T, void, undefined> {
  private batch: T[] = [];
  private at = 0;

  constructor(private readonly inner: AsyncGenerator<T[], void, undefined>) {}

  next(): Promise<IteratorResult<T, void>> {
    if (this.at < this.batch.length) return Promise.resolve({ value: this.batch[this.at++], done: false });
    return this.refill();
  }

  private async refill(): Promise<IteratorResult<T, void>> {
    for (;;) {
      const r = await this.inner.next();
      if (r.done) return { value: undefined, done: true };
      if (r.value.length > 0) {
        this.batch = r.value;
        this.at = 1;
        return { value: r.value[0], done: false };
      }
    }
  }

  async return(): Promise<IteratorResult<T, void>> {
    this.batch = [];
    await this.inner.return();
    return { value: undefined, done: true };
  }

  async throw(err: unknown): Promise<IteratorResult<T, void>> {
    this.batch = [];
    await this.inner.throw(err);
    return { value: undefined, done: true };
  }

  [Symbol.asyncIterator](): this {
    return this;
  }
}

export function flatten<T>(batches: AsyncGenerator<T[], void, undefined>): AsyncGenerator<T, void, undefined> {
  return new Flattened(batches);
}

/** Server-sent events from a byte stream, one at a time. */
export function readEventStream(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<SseEvent, void, undefined> {
  return flatten(readEventBatches(body, signal));
}
