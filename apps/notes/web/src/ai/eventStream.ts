import { AiError, aborted, isAbort, unreadable } from './errors';

export interface SseEvent {
  event: string;
  data: string;
}

/** A line, or one event's data, beyond this ends the stream as unreadable. */
export const MAX_EVENT_CHARS = 8 * 1024 * 1024;

/**
 * Server-sent events from a byte stream. Scanning resumes where it stopped,
 * so a server that never sends a line break costs linear time and bounded memory.
 */
export async function* readEventStream(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<SseEvent> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  // Where the next line starts, and how far the buffer has been searched for its end.
  let start = 0;
  let scanned = 0;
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
      buffer += decoder.decode(chunk.value, { stream: true });
      for (;;) {
        let i = scanned;
        while (i < buffer.length && buffer.charCodeAt(i) !== 10 && buffer.charCodeAt(i) !== 13) i++;
        if (i >= buffer.length) {
          scanned = buffer.length;
          break;
        }
        // A CR at the very end may be the first half of a CRLF: wait for more.
        if (buffer.charCodeAt(i) === 13 && i + 1 === buffer.length) {
          scanned = i;
          break;
        }
        const line = buffer.slice(start, i);
        const next = buffer.charCodeAt(i) === 13 && buffer.charCodeAt(i + 1) === 10 ? i + 2 : i + 1;
        start = scanned = next;
        if (line === '') {
          const ev = dispatch();
          if (ev) yield ev;
        } else {
          field(line);
        }
      }
      if (buffer.length - start > MAX_EVENT_CHARS) throw unreadable();
      // Drop what has been consumed once it is most of the buffer.
      if (start > 65536 && start * 2 > buffer.length) {
        buffer = buffer.slice(start);
        scanned -= start;
        start = 0;
      }
    }
    buffer += decoder.decode();
    const rest = buffer.slice(start);
    if (rest !== '') {
      for (const line of rest.split(/\r\n|\r|\n/)) {
        if (line.startsWith('data:')) {
          let v = line.slice(5);
          if (v.startsWith(' ')) v = v.slice(1);
          data.push(v);
        } else if (line.startsWith('event:')) {
          name = line.slice(6).trim();
        }
      }
    }
    const last = dispatch();
    if (last) yield last;
  } finally {
    reader.releaseLock();
  }
}
