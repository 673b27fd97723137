// The problem report's rules, apart from the dialog: limits, validation,
// the request body, the outcome of an answer and the stored wait.
export const REPORT_LIMITS = {
  title: 120,
  descriptionMin: 20,
  description: 4000,
  steps: 4000,
  screenshots: 3,
  screenshotBytes: 2 * 1024 * 1024,
  totalBytes: 5 * 1024 * 1024,
  gapMs: 3_600_000,
} as const;

/** A server's wait never blocks reports longer than this. */
export const MAX_WAIT_MS = 24 * 3_600_000;

export type ReportKind = 'bug' | 'feature' | 'question';

export interface Screenshot {
  name: string;
  mime: 'image/png' | 'image/jpeg';
  dataBase64: string;
}

export interface Draft {
  kind: ReportKind;
  title: string;
  description: string;
  steps: string;
  screenshots: Screenshot[];
  includeDiagnostics: boolean;
  understood: boolean;
}

export const emptyDraft = (): Draft => ({ kind: 'bug', title: '', description: '', steps: '', screenshots: [], includeDiagnostics: true, understood: false });

export interface ReportContext {
  app: string;
  appVersion: string;
  platform: 'desktop' | 'web';
  os: string;
  locale: string;
  instanceId: string;
}

export interface Diagnostics {
  userAgent: string;
  viewport: { width: number; height: number };
  lastError?: string;
}

export type Outcome =
  | { kind: 'ok'; number: number; url: string; warnings: string[] }
  | { kind: 'offline' }
  | { kind: 'network' }
  | { kind: 'failed'; status: number }
  | { kind: 'invalid'; message: string }
  | { kind: 'tooLarge' }
  | { kind: 'rateLimited'; retryAfterSeconds: number }
  | { kind: 'github' };

export const codePoints = (s: string): number => [...s].length;
const cut = (s: string, n: number) => [...s].slice(0, n).join('');

/** Runs of control characters become one blank. */
export const clean = (s: string): string => s.replace(/[\u0000-\u001f\u007f-\u009f]+/g, ' ');

export function base64Bytes(b64: string): number {
  const pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  return Math.floor((b64.length * 3) / 4) - pad;
}

export type Message = { key: string; params?: Record<string, unknown> };

/** The screenshot rule for the list, optionally with one more of a given size. */
export function screenshotRule(list: Screenshot[], extra?: { name: string; bytes: number }): Message | null {
  const sizes = list.map((s) => ({ name: s.name, bytes: base64Bytes(s.dataBase64) }));
  if (extra) sizes.push(extra);
  if (sizes.length > REPORT_LIMITS.screenshots) return { key: 'report.v.count' };
  const big = sizes.find((s) => s.bytes > REPORT_LIMITS.screenshotBytes);
  if (big) return { key: 'report.v.size', params: { name: big.name } };
  if (sizes.reduce((a, s) => a + s.bytes, 0) > REPORT_LIMITS.totalBytes) return { key: 'report.v.total' };
  return null;
}

export type FieldErrors = Partial<Record<'title' | 'description' | 'steps' | 'screenshots' | 'understood', Message>>;

export function validate(d: Draft): FieldErrors {
  const out: FieldErrors = {};
  const title = d.title.trim();
  if (!title || codePoints(title) > REPORT_LIMITS.title) out.title = { key: 'report.v.title' };
  const desc = codePoints(d.description.trim());
  if (desc < REPORT_LIMITS.descriptionMin || desc > REPORT_LIMITS.description) out.description = { key: 'report.v.description' };
  if (d.kind === 'bug' && codePoints(d.steps.trim()) > REPORT_LIMITS.steps) out.steps = { key: 'report.v.steps' };
  const shots = screenshotRule(d.screenshots);
  if (shots) out.screenshots = shots;
  if (!d.understood) out.understood = { key: 'report.v.understand' };
  return out;
}

export function requestBody(ctx: ReportContext, d: Draft, diagnostics: Diagnostics | null): Record<string, unknown> {
  const body: Record<string, unknown> = {
    ...ctx,
    kind: d.kind,
    title: cut(clean(d.title).trim(), REPORT_LIMITS.title),
    description: d.description.trim(),
    screenshots: d.screenshots.map(({ name, mime, dataBase64 }) => ({ name, mime, dataBase64 })),
  };
  const steps = d.steps.trim();
  if (d.kind === 'bug' && steps) body.steps = steps;
  if (d.includeDiagnostics && diagnostics) body.diagnostics = diagnostics;
  return body;
}

const MAX_WAIT_S = MAX_WAIT_MS / 1000;

/** The outcome of an answer; body is the parsed JSON, or {} when it was not JSON. */
export function outcomeOf(status: number, body: unknown, retryAfterHeader: string | null): Outcome {
  const b = (body !== null && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  if (status === 200 || status === 201) {
    if (typeof b.number === 'number' && typeof b.url === 'string' && b.url.startsWith('https://')) {
      const warnings = Array.isArray(b.warnings) ? b.warnings.filter((w): w is string => typeof w === 'string') : [];
      return { kind: 'ok', number: b.number, url: b.url, warnings };
    }
    return { kind: 'failed', status };
  }
  if (status === 400) return { kind: 'invalid', message: typeof b.error === 'string' ? cut(b.error, 300) : '' };
  if (status === 413) return { kind: 'tooLarge' };
  if (status === 429) {
    const field = b.retryAfterSeconds;
    const header = retryAfterHeader === null || retryAfterHeader.trim() === '' ? NaN : Number(retryAfterHeader);
    const s = typeof field === 'number' && Number.isFinite(field) && field >= 0 ? field : Number.isFinite(header) && header >= 0 ? header : 3600;
    return { kind: 'rateLimited', retryAfterSeconds: Math.min(MAX_WAIT_S, Math.ceil(s)) };
  }
  if (status === 502) return { kind: 'github' };
  return { kind: 'failed', status };
}

export function minutesOf(ms: number): number {
  return ms <= 0 ? 0 : Math.max(1, Math.ceil(ms / 60000));
}

export function outcomeMessage(o: Outcome, waitMs: number): Message | null {
  switch (o.kind) {
    case 'ok':
      return null;
    case 'rateLimited':
      return { key: 'report.err.rate', params: { minutes: minutesOf(Math.max(waitMs, 1000)) } };
    case 'invalid':
      return { key: 'report.err.invalid', params: { message: o.message } };
    case 'failed':
      return { key: 'report.err.failed', params: { status: o.status } };
    default:
      return { key: `report.err.${o.kind}` };
  }
}

/** A stored wait: not an integer counts as 0; more than 24 hours ahead as now + 24 hours. */
export function storedWait(text: string | null, now: number): number {
  if (text === null || !/^-?\d+$/.test(text.trim())) return 0;
  const v = Number(text.trim());
  if (!Number.isSafeInteger(v)) return v > 0 ? now + MAX_WAIT_MS : 0;
  return Math.min(v, now + MAX_WAIT_MS);
}

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function newInstanceId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The operating system by the platform text, then the user-agent text. */
export function detectOs(platform: string, userAgent: string): string {
  const tests: [string, RegExp][] = [
    ['Android', /android/i],
    ['iOS', /iphone|ipad|ipod/i],
    ['ChromeOS', /cros|chrome os/i],
    ['Windows', /win/i],
    ['macOS', /mac/i],
    ['Linux', /linux|x11/i],
  ];
  for (const text of [platform, userAgent]) {
    for (const [os, re] of tests) if (re.test(text)) return os;
  }
  return 'unknown';
}

export function diagnosticsOf(userAgent: string, width: number, height: number, lastError: string | null): Diagnostics {
  const d: Diagnostics = {
    userAgent: cut(clean(userAgent).trim(), 500),
    viewport: { width: Math.max(0, Math.round(width)), height: Math.max(0, Math.round(height)) },
  };
  if (lastError) d.lastError = cut(lastError, 2000);
  return d;
}

export function captureName(now: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `window-${now.getUTCFullYear()}-${p(now.getUTCMonth() + 1)}-${p(now.getUTCDate())}-${p(now.getUTCHours())}-${p(now.getUTCMinutes())}-${p(now.getUTCSeconds())}`;
}
