import { AiError, aborted, isAbort } from './errors';

export type FetchFn = typeof fetch;

/** origin → time of the last "connect-src" violation reported for it. */
const blockedOrigins = new Map<string, number>();
let listening = false;

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return url;
  }
}

function listenForViolations(): void {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  document.addEventListener('securitypolicyviolation', (e) => {
    const directive = e.effectiveDirective || e.violatedDirective || '';
    if (directive.startsWith('connect-src')) blockedOrigins.set(originOf(e.blockedURI), Date.now());
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** fetch for the providers: no credentials, cache, referrer or redirects; failures classified. */
export async function aiFetch(url: string, init: RequestInit, fetchFn: FetchFn = fetch): Promise<Response> {
  listenForViolations();
  const origin = originOf(url);
  const start = Date.now();
  try {
    return await fetchFn(url, {
      ...init,
      credentials: 'omit',
      cache: 'no-store',
      referrerPolicy: 'no-referrer',
      redirect: 'error',
      mode: 'cors',
    });
  } catch (err) {
    if (isAbort(err) || init.signal?.aborted) throw aborted();
    // A policy violation event arrives just after the failure.
    await sleep(30);
    const blockedAt = blockedOrigins.get(origin);
    if (blockedAt !== undefined && blockedAt >= start - 1000)
      throw new AiError('csp', `This site's security policy does not allow connections to ${origin}`, null, null, origin);
    if (typeof navigator !== 'undefined' && navigator.onLine === false) throw new AiError('network', 'You are offline');
    const page = typeof location !== 'undefined' && location.origin && location.origin !== 'null' ? location.origin : 'this page';
    throw new AiError(
      'cors',
      `${origin} could not be reached from ${page}: the server is down, the address is wrong, or it does not allow requests from this page (CORS).`,
      null,
      null,
      origin,
    );
  }
}

/** Error bodies are read only this far: a hostile server cannot make us buffer more. */
export const ERROR_BODY_LIMIT = 64 * 1024;

async function readLimited(res: Response): Promise<string> {
  if (!res.body) return '';
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  let bytes = 0;
  try {
    while (bytes < ERROR_BODY_LIMIT) {
      const { done, value } = await reader.read();
      if (done) break;
      const piece = value.subarray(0, ERROR_BODY_LIMIT - bytes);
      bytes += piece.length;
      text += decoder.decode(piece, { stream: true });
    }
    text += decoder.decode();
  } catch {
    // What arrived is all there is.
  } finally {
    reader.cancel().catch(() => {});
  }
  return text;
}

function errorText(body: string): string | null {
  try {
    const j = JSON.parse(body);
    if (typeof j?.error === 'string') return j.error;
    if (typeof j?.error?.message === 'string') return j.error.message;
    if (typeof j?.message === 'string') return j.message;
  } catch {
    // not JSON
  }
  return null;
}

/** Seconds from a "retry-after" header: a number rounded up, or an HTTP date from now. */
export function retryAfterSeconds(header: string | null, now = Date.now()): number | null {
  if (header === null) return null;
  const text = header.trim();
  if (text !== '' && /^\d+(\.\d+)?$/.test(text)) return Math.max(0, Math.ceil(Number(text)));
  const date = Date.parse(text);
  if (Number.isNaN(date)) return null;
  return Math.max(0, Math.ceil((date - now) / 1000));
}

/** The AiError for a response that is not ok. */
export async function httpError(res: Response, name: string): Promise<AiError> {
  const detail = errorText(await readLimited(res));
  const suffix = detail ? ` (${detail})` : '';
  const s = res.status;
  if (s === 401 || s === 403) return new AiError('auth', `${name} rejected the API key${suffix}`, s, null, detail);
  if (s === 429) {
    const after = retryAfterSeconds(res.headers.get('retry-after'));
    const wait = after !== null ? ` – try again in ${after} s` : '';
    return new AiError('rateLimit', `${name}: rate limit reached${wait}${suffix}`, s, after, detail);
  }
  if (s === 529 || s === 503) return new AiError('overloaded', `${name} is overloaded – try again shortly${suffix}`, s, null, detail);
  if (s === 404) return new AiError('notFound', `${name}: not found – check the model and the base URL${suffix}`, s, null, detail);
  if (s >= 500) return new AiError('server', `${name}: server error ${s}${suffix}`, s, null, detail);
  return new AiError('invalid', `${name} refused the request (${s})${suffix}`, s, null, detail);
}
