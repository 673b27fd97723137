import { DEFAULT_BASE_URLS, OPENAI_MODELS, OPENAI_ORIGIN } from './constants';
import { AiError, endedEarly, unreadable } from './errors';
import { flatten, readEventBatches } from './eventStream';
import { aiFetch, httpError, type FetchFn } from './fetch';
import { sendWithRetry } from './retry';
import type { CompletionRequest, ModelInfo, ProviderClient, StreamEvent } from './types';

const CANDIDATES = ['temperature', 'stream_options', 'reasoning_effort'];

export class OpenAiProvider implements ProviderClient {
  readonly kind = 'openai' as const;
  readonly name: string;
  readonly base: string;
  readonly origin: string;
  readonly official: boolean;

  constructor(
    private readonly key: string,
    baseUrl?: string,
    private readonly fetchFn: FetchFn = (...a) => fetch(...a),
  ) {
    let base = (baseUrl?.trim() || DEFAULT_BASE_URLS.openai).replace(/\/+$/, '');
    let url: URL;
    try {
      url = new URL(base);
    } catch {
      throw new AiError('invalid', 'The base URL must start with https:// or http://');
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new AiError('invalid', 'The base URL must start with https:// or http://');
    if (url.pathname === '' || url.pathname === '/') base = `${url.origin}/v1`;
    this.base = base;
    this.origin = url.origin;
    this.official = this.origin === OPENAI_ORIGIN;
    this.name = this.official ? 'OpenAI' : url.host;
  }

  headers(extra: Record<string, string> = {}): Record<string, string> {
    // A local server needs no key: send no authorization at all then.
    return { ...(this.key ? { authorization: `Bearer ${this.key}` } : {}), ...extra };
  }

  models(): ModelInfo[] {
    return OPENAI_MODELS.map((m) => ({ ...m }));
  }

  async test(): Promise<ModelInfo[]> {
    const res = await aiFetch(`${this.base}/models`, { method: 'GET', headers: this.headers() }, this.fetchFn);
    if (!res.ok) throw await httpError(res, this.name);
    try {
      const j = await res.json();
      return (Array.isArray(j?.data) ? j.data : [])
        .filter((d: { id?: unknown }) => typeof d?.id === 'string')
        .map((d: { id: string }) => ({ id: d.id, name: d.id }));
    } catch {
      return [];
    }
  }

  body(req: CompletionRequest): Record<string, unknown> {
    const system = req.documentContext ? `${req.documentContext}\n\n${req.system}` : req.system;
    const body: Record<string, unknown> = {
      model: req.model,
      messages: [{ role: 'system', content: system }, ...req.messages.map((m) => ({ role: m.role, content: m.content }))],
      stream: true,
      stream_options: { include_usage: true },
    };
    body[this.official ? 'max_completion_tokens' : 'max_tokens'] = req.maxTokens;
    if (req.temperature !== undefined && !/^(o\d|gpt-5)/.test(req.model)) body.temperature = req.temperature;
    if (req.effort) body.reasoning_effort = req.effort === 'off' ? (this.official ? 'minimal' : 'none') : req.effort;
    return body;
  }

  async *complete(req: CompletionRequest): AsyncGenerator<StreamEvent> {
    const res = await sendWithRetry(
      () => this.body(req),
      (body) =>
        aiFetch(
          `${this.base}/chat/completions`,
          { method: 'POST', headers: this.headers({ 'content-type': 'application/json', accept: 'text/event-stream' }), body: JSON.stringify(body), signal: req.signal },
          this.fetchFn,
        ),
      this.origin,
      req.model,
      this.name,
      CANDIDATES,
    );
    if (!res.body) throw new AiError('badResponse', `${this.name} sent no answer`);
    yield* parseOpenAiStream(res.body, req.signal);
  }
}

/** Stream events of a chat-completion stream. */
export function parseOpenAiStream(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<StreamEvent, void, undefined> {
  return flatten(parseOpenAiBatches(body, signal));
}

/** The same, as the events each chunk of the stream completes. */
async function* parseOpenAiBatches(body: ReadableStream<Uint8Array>, signal?: AbortSignal): AsyncGenerator<StreamEvent[], void, undefined> {
  let finish: string | null = null;
  let model: string | null = null;
  let done = false;
  for await (const batch of readEventBatches(body, signal)) {
    const out: StreamEvent[] = [];
    try {
      for (const ev of batch) {
        const data = ev.data.trim();
        if (data === '') continue;
        if (data === '[DONE]') {
          done = true;
          break;
        }
        let j: Record<string, any>;
        try {
          j = JSON.parse(data);
        } catch {
          throw unreadable();
        }
        if (typeof j !== 'object' || j === null) throw unreadable();
        if (j.error !== undefined && j.error !== null) {
          const text = typeof j.error === 'string' ? j.error : typeof j.error.message === 'string' ? j.error.message : 'unknown';
          throw new AiError('server', `Provider error: ${text}`);
        }
        if (typeof j.model === 'string' && j.model !== model) {
          model = j.model;
          out.push({ type: 'model', model: j.model });
        }
        for (const choice of Array.isArray(j.choices) ? j.choices : []) {
          const content = choice?.delta?.content;
          if (typeof content === 'string' && content !== '') out.push({ type: 'text', text: content });
          if (typeof choice?.finish_reason === 'string') finish = choice.finish_reason;
        }
        if (j.usage && typeof j.usage === 'object') {
          const u: StreamEvent & { type: 'usage' } = { type: 'usage' };
          if (typeof j.usage.prompt_tokens === 'number') u.inputTokens = j.usage.prompt_tokens;
          if (typeof j.usage.completion_tokens === 'number') u.outputTokens = j.usage.completion_tokens;
          if (typeof j.usage.prompt_tokens_details?.cached_tokens === 'number') u.cacheReadTokens = j.usage.prompt_tokens_details.cached_tokens;
          out.push(u);
        }
      }
    } catch (err) {
      if (out.length) yield out;
      throw err;
    }
    if (out.length) yield out;
    if (done) break;
  }
  if (finish === null) throw endedEarly();
  yield [{ type: 'stop', reason: finish === 'length' ? 'max_tokens' : finish === 'tool_calls' ? 'tool_use' : finish }];
}
