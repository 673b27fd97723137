import { httpError } from './fetch';

/** "origin model" → request-body keys that server refused for that model; for the page's life. */
const dropped = new Map<string, Set<string>>();

export function droppedParams(origin: string, model: string): Set<string> {
  return dropped.get(`${origin} ${model}`) ?? new Set();
}

export function dropKeys(body: Record<string, unknown>, origin: string, model: string): Record<string, unknown> {
  for (const k of droppedParams(origin, model)) delete body[k];
  return body;
}

const REJECTION = /unexpected|unknown|unrecognized|unsupported|not supported|not permitted|not allowed|extra inputs|deprecated|invalid/i;

/** The candidate that a 400's detail names as a whole word, if any. */
export function rejectedParam(detail: string | null, candidates: string[], body: Record<string, unknown>): string | null {
  if (!detail || !REJECTION.test(detail)) return null;
  for (const c of candidates) {
    if (!(c in body)) continue;
    const re = new RegExp(`(?<![\\w.])${c}(?!\\w)`);
    if (re.test(detail)) return c;
  }
  return null;
}

/** Sends the body; once, a 400 naming a candidate is retried without it, and later requests leave it out. */
export async function sendWithRetry(
  build: () => Record<string, unknown>,
  send: (body: Record<string, unknown>) => Promise<Response>,
  origin: string,
  model: string,
  name: string,
  candidates: string[],
): Promise<Response> {
  for (let attempt = 0; ; attempt++) {
    const body = dropKeys(build(), origin, model);
    const res = await send(body);
    if (res.ok) return res;
    const err = await httpError(res, name);
    const param = attempt === 0 && err.status === 400 ? rejectedParam(err.detail, candidates, body) : null;
    if (!param) throw err;
    const key = `${origin} ${model}`;
    if (!dropped.has(key)) dropped.set(key, new Set());
    dropped.get(key)!.add(param);
  }
}
