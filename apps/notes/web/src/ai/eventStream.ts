import { AiError, aborted, isAbort, unreadable } from './errors';

export interface SseEvent {
  event: string;
  data: string;
}

/** A line, or one event's data, beyond this ends the stream as unreadable. */
export const MAX_EVENT_CHARS = 8 * 1024 * 1024;

/**
 * Server-sent events from a byte stream. Each chunk is scanned once; only an
 * unfinished line is kept, in pieces, so a server that never sends a line
 * break costs linear time and bounded memory.
 */
export async function* readEventStream(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<SseEvent> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  // The unfinished line, and whether a CR ended the last chunk (a LF may follow).
  let pending: string[] = [];
  let pendingChars = 0;
  let skipLF = false;
  let name = '';
  let data: string[] = [];
  let dataChars = 0;

  const field = (line: string): void => {
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const key = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (key === 'event') name = value;
    else if (key === 'data') {
      dataChars += value.length + 1;
      if (dataChars > MAX_EVENT_CHARS) throw unreadable();
      data.push(value);
    }
  };
  const dispatch = (): SseEvent | null => {
    if (data.length === 0 && name === '') return null;
    const ev = { event: name || 'message', data: data.join('\n') };
    name = '';
    data = [];
    dataChars = 0;
    return ev;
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
      const text = decoder.decode(chunk.value, { stream: true });
      let pos = 0;
      if (skipLF && text.length > 0) {
        if (text.charCodeAt(0) === 10) pos = 1;
        skipLF = false;
      }
      // Next LF and CR at or after pos; -1 when the chunk has none left.
      let lf = text.indexOf('\n', pos);
      let cr = text.indexOf('\r', pos);
      while (pos < text.length) {
        if (lf >= 0 && lf < pos) lf = text.indexOf('\n', pos);
        if (cr >= 0 && cr < pos) cr = text.indexOf('\r', pos);
        const end = lf < 0 ? cr : cr < 0 ? lf : Math.min(lf, cr);
        if (end < 0) {
          pending.push(pos === 0 ? text : text.slice(pos));
          pendingChars += text.length - pos;
          if (pendingChars > MAX_EVENT_CHARS) throw unreadable();
          break;
        }
        const piece = text.slice(pos, end);
        const line = pending.length ? pending.join('') + piece : piece;
        pending = [];
        pendingChars = 0;
        if (text.charCodeAt(end) === 13) {
          if (end + 1 < text.length) pos = text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
          else {
            pos = end + 1;
            skipLF = true;
          }
        } else pos = end + 1;
        if (line === '') {
          const ev = dispatch();
          if (ev) yield ev;
        } else {
          field(line);
        }
      }
    }
    const tail = decoder.decode();
    if (tail) pending.push(tail);
    // The last line, when the stream ended without a line break.
    const rest = pending.join('');
    for (const line of rest.split(/\r\n|\r|\n/)) {
      if (line.startsWith('data:')) {
        let v = line.slice(5);
        if (v.startsWith(' ')) v = v.slice(1);
        data.push(v);
      } else if (line.startsWith('event:')) {
        name = line.slice(6).trim();
      }
    }
    const last = dispatch();
    if (last) yield last;
  } finally {
    reader.releaseLock();
  }
}
