// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  captureName,
  detectOs,
  diagnosticsOf,
  emptyDraft,
  minutesOf,
  newInstanceId,
  outcomeOf,
  requestBody,
  screenshotRule,
  storedWait,
  UUID_V4,
  validate,
  type Draft,
  type Screenshot,
} from '../../src/kit/report/logic';
import { ProblemReporter } from '../../src/kit/report/reporter';

const MiB = 1024 * 1024;
/** A screenshot whose Base64 text decodes to exactly bytes bytes. */
function shot(name: string, bytes: number): Screenshot {
  const full = Math.floor(bytes / 3) * 4;
  const rest = bytes % 3;
  return { name, mime: 'image/png', dataBase64: 'A'.repeat(full) + (rest === 0 ? '' : rest === 1 ? 'AA==' : 'AAA=') };
}
const draft = (patch: Partial<Draft> = {}): Draft => ({ ...emptyDraft(), title: 'Crash', description: 'x'.repeat(20), understood: true, ...patch });

describe('validation', () => {
  it.each([
    [{}, []],
    [{ description: 'x'.repeat(19) }, ['description']],
    [{ description: `  ${'x'.repeat(20)}  ` }, []],
    // Code points, not UTF-16 units: 20 emoji are 20 characters.
    [{ description: '😀'.repeat(20) }, []],
    [{ description: '😀'.repeat(19) }, ['description']],
    [{ description: 'x'.repeat(4001) }, ['description']],
    [{ title: '   ' }, ['title']],
    [{ title: 'x'.repeat(121) }, ['title']],
    [{ title: '😀'.repeat(120) }, []],
    [{ steps: 'x'.repeat(4001) }, ['steps']],
    [{ steps: 'x'.repeat(4001), kind: 'feature' as const }, []],
    [{ understood: false }, ['understood']],
    [{ screenshots: [shot('a', 1), shot('b', 1), shot('c', 1), shot('d', 1)] }, ['screenshots']],
  ])('%j marks %j', (patch, fields) => {
    expect(Object.keys(validate(draft(patch))).sort()).toEqual(fields);
  });

  it.each([
    [[], { name: 'x', bytes: 2 * MiB }, null],
    [[], { name: 'x', bytes: 2 * MiB + 1 }, { key: 'report.v.size', params: { name: 'x' } }],
    [[shot('a', 2 * MiB), shot('b', 2 * MiB)], { name: 'c', bytes: 1.5 * MiB }, { key: 'report.v.total' }],
    [[shot('a', 2 * MiB), shot('b', 2 * MiB)], { name: 'c', bytes: MiB }, null],
    [[shot('a', 1), shot('b', 1), shot('c', 1)], { name: 'd', bytes: 1 }, { key: 'report.v.count' }],
  ])('the screenshot rule for %#', (list, extra, want) => {
    expect(screenshotRule(list, extra)).toEqual(want);
  });
});

describe('answers of the report service', () => {
  it.each([
    [201, { number: 7, url: 'https://github.com/o/r/issues/7', warnings: ['screenshots not attached', 3] }, null, { kind: 'ok', number: 7, url: 'https://github.com/o/r/issues/7', warnings: ['screenshots not attached'] }],
    [200, { number: 7, url: 'https://x/7' }, null, { kind: 'ok', number: 7, url: 'https://x/7', warnings: [] }],
    [200, { number: 7, url: 'http://x/7' }, null, { kind: 'failed', status: 200 }],
    [201, { number: '7', url: 'https://x/7' }, null, { kind: 'failed', status: 201 }],
    [400, { error: 'bad title' }, null, { kind: 'invalid', message: 'bad title' }],
    [400, { error: 'e'.repeat(400) }, null, { kind: 'invalid', message: 'e'.repeat(300) }],
    [400, 'not json', null, { kind: 'invalid', message: '' }],
    [413, {}, null, { kind: 'tooLarge' }],
    [429, { retryAfterSeconds: 90.2 }, '10', { kind: 'rateLimited', retryAfterSeconds: 91 }],
    [429, {}, '120', { kind: 'rateLimited', retryAfterSeconds: 120 }],
    [429, { retryAfterSeconds: -1 }, 'soon', { kind: 'rateLimited', retryAfterSeconds: 3600 }],
    [429, {}, null, { kind: 'rateLimited', retryAfterSeconds: 3600 }],
    // A server's wait is capped at a day.
    [429, { retryAfterSeconds: 1e12 }, null, { kind: 'rateLimited', retryAfterSeconds: 86400 }],
    [429, {}, '999999999', { kind: 'rateLimited', retryAfterSeconds: 86400 }],
    [502, {}, null, { kind: 'github' }],
    [500, {}, null, { kind: 'failed', status: 500 }],
    [404, {}, null, { kind: 'failed', status: 404 }],
  ])('%i %j (retry-after %s) → %j', (status, body, header, want) => {
    expect(outcomeOf(status, body, header)).toEqual(want);
  });

  it.each([
    [0, 0],
    [-5, 0],
    [1, 1],
    [60_000, 1],
    [60_001, 2],
    [3_600_000, 60],
  ])('a wait of %i ms shows %i min', (ms, min) => {
    expect(minutesOf(ms)).toBe(min);
  });
});

describe('stored state and context', () => {
  const now = 1_700_000_000_000;
  it.each([
    [null, 0],
    ['', 0],
    ['abc', 0],
    ['12.5', 0],
    [String(now + 5000), now + 5000],
    [String(now - 5000), now - 5000],
    [String(now + 10 * 86_400_000), now + 86_400_000],
    ['9'.repeat(40), now + 86_400_000],
  ])('a stored wait of %j counts as %i', (text, want) => {
    expect(storedWait(text, now)).toBe(want);
  });

  it('makes version-4 instance ids', () => {
    for (let i = 0; i < 20; i++) expect(newInstanceId()).toMatch(UUID_V4);
    expect(newInstanceId((b) => b.fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(newInstanceId((b) => b.fill(0))).toBe('00000000-0000-4000-8000-000000000000');
  });

  it.each([
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', 'Linux'],
    ['', 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'Android'],
    ['iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iOS'],
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macOS'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['', 'Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', 'ChromeOS'],
    ['Chrome OS', '', 'ChromeOS'],
    ['', 'Mozilla/5.0', 'unknown'],
    // The platform text is tried first.
    ['Linux armv8', 'Mozilla/5.0 (Windows NT 10.0)', 'Linux'],
  ])('platform %j, agent %j is %s', (platform, ua, os) => {
    expect(detectOs(platform, ua)).toBe(os);
  });

  it('diagnostics clean the agent text and bound every field', () => {
    const d = diagnosticsOf(` a\u0000\u0001b\nc${'x'.repeat(600)}`, 800.6, -3, 'e'.repeat(3000));
    expect(d.userAgent.startsWith('a b c')).toBe(true);
    expect([...d.userAgent].length).toBe(500);
    expect(d.viewport).toEqual({ width: 801, height: 0 });
    expect(d.lastError?.length).toBe(2000);
    expect(diagnosticsOf('ua', 1, 1, null)).not.toHaveProperty('lastError');
  });

  it('the request body keeps steps only for a bug and diagnostics only when chosen', () => {
    const ctx = { app: 'a', appVersion: '1', platform: 'web' as const, os: 'Linux', locale: 'en', instanceId: 'i' };
    const diag = diagnosticsOf('ua', 1, 1, null);
    const bug = requestBody(ctx, draft({ title: ` T\u0007\u0008itle ${'x'.repeat(200)}`, steps: ' 1. go ' }), diag);
    expect(bug).toMatchObject({ kind: 'bug', steps: '1. go', diagnostics: diag });
    expect((bug.title as string).startsWith('T itle')).toBe(true);
    expect([...(bug.title as string)].length).toBe(120);
    const feature = requestBody(ctx, draft({ kind: 'feature', steps: 'x', includeDiagnostics: false }), diag);
    expect(feature).not.toHaveProperty('steps');
    expect(feature).not.toHaveProperty('diagnostics');
    expect(requestBody(ctx, draft({ steps: '   ' }), diag)).not.toHaveProperty('steps');
  });

  it('names a capture by the UTC time', () => {
    expect(captureName(new Date(Date.UTC(2026, 0, 2, 3, 4, 5)))).toBe('window-2026-01-02-03-04-05');
  });
});

describe('ProblemReporter', () => {
  beforeEach(() => localStorage.clear());

  function reporter(responses: (() => Response | Promise<Response>)[], clock = { t: 1_000_000 }, online = true) {
    const bodies: unknown[] = [];
    const r = new ProblemReporter({
      now: () => clock.t,
      online: () => online,
      available: () => true,
      fetch: (async (_url: string, init: RequestInit) => {
        bodies.push(JSON.parse(String(init.body)));
        const next = responses.shift();
        if (!next) throw new TypeError('no answer');
        return next();
      }) as unknown as typeof fetch,
    });
    r.attach({ kind: 'wasm', ping: async () => 'Velkora Notes 3.14159.0' });
    return { r, bodies, clock };
  }
  const json = (status: number, body: unknown, headers: Record<string, string> = {}) => () => new Response(JSON.stringify(body), { status, headers });

  it('a success resets the draft and blocks the next report for an hour, also after a reload', async () => {
    const { r, bodies, clock } = reporter([json(201, { number: 3, url: 'https://github.com/x/3' })]);
    r.open();
    r.setDraft(draft());
    expect(await r.submit()).toMatchObject({ kind: 'ok', number: 3 });
    expect(r.state.phase).toBe('done');
    expect(r.state.draft).toEqual(emptyDraft());
    expect(bodies[0]).toMatchObject({ platform: 'web', appVersion: '3.14159.0', instanceId: expect.stringMatching(UUID_V4) });
    clock.t += 10 * 60_000;
    expect(await r.submit(draft())).toEqual({ kind: 'rateLimited', retryAfterSeconds: 3000 });
    expect(bodies).toHaveLength(1);
    const again = reporter([], clock).r;
    again.open();
    expect(again.waitMs()).toBe(50 * 60_000);
  });

  it('a 429 without a wait blocks for an hour; a thrown request is offline or network', async () => {
    const { r } = reporter([json(429, {})]);
    r.open();
    expect(await r.submit(draft())).toEqual({ kind: 'rateLimited', retryAfterSeconds: 3600 });
    expect(r.waitMs()).toBe(3_600_000);
    expect(r.state.phase).toBe('edit');
    expect(await reporter([], undefined, false).r.submit(draft())).toEqual({ kind: 'offline' });
    expect(await reporter([]).r.submit(draft())).toEqual({ kind: 'network' });
  });

  it('a body that is not JSON counts as empty, and the draft stays after a failure', async () => {
    const { r } = reporter([() => new Response('<html>', { status: 200 })]);
    r.setDraft(draft({ title: 'Kept' }));
    expect(await r.submit()).toEqual({ kind: 'failed', status: 200 });
    expect(r.state.draft.title).toBe('Kept');
  });

  it('keeps one instance id, replacing a stored one of another form', () => {
    localStorage.setItem('velkora.report.instance', 'not-a-uuid');
    const a = reporter([]).r.instanceId();
    expect(a).toMatch(UUID_V4);
    expect(localStorage.getItem('velkora.report.instance')).toBe(a);
    expect(reporter([]).r.instanceId()).toBe(a);
  });

  it('records the last page error, trimmed and bounded', () => {
    const { r } = reporter([]);
    window.dispatchEvent(new ErrorEvent('error', { message: `  ${'m'.repeat(400)}  ` }));
    expect(r.lastError).toBe('m'.repeat(300));
  });
});
