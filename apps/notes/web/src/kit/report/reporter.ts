import { currentLocale } from '../../i18n';
import { mobileFlag } from '../../shell/flags';
import {
  diagnosticsOf,
  detectOs,
  emptyDraft,
  newInstanceId,
  outcomeOf,
  requestBody,
  storedWait,
  REPORT_LIMITS,
  UUID_V4,
  type Diagnostics,
  type Draft,
  type Outcome,
  type ReportContext,
} from './logic';

export interface ReportHost {
  kind: 'shell' | 'wasm' | string;
  ping(): Promise<string>;
}

/** Build settings of the report service. */
export const REPORT_CONFIG = {
  app: 'velkora-notes',
  appVersion: '3.14159.0',
  desktopEndpoint: (import.meta.env?.VITE_REPORT_ENDPOINT as string | undefined) ?? 'https://report.velkora.app/api/report',
  webEndpoint: '/api/report',
  tracker: (import.meta.env?.VITE_REPORT_TRACKER as string | undefined) ?? 'https://github.com/velkora/notes/issues',
};

const INSTANCE_KEY = 'velkora.report.instance';
const NEXT_KEY = 'velkora.report.nextAllowedAt';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // storage refused: the value lives for this page only
  }
}

export interface ReporterState {
  open: boolean;
  phase: 'edit' | 'sending' | 'done';
  context: ReportContext | null;
  diagnostics: Diagnostics | null;
  outcome: Outcome | null;
  nextAllowedAt: number;
  draft: Draft;
}

export interface ReporterDeps {
  fetch: typeof fetch;
  now: () => number;
  online: () => boolean;
  available: () => boolean;
}

const defaultDeps = (): ReporterDeps => ({
  fetch: (...a) => fetch(...a),
  now: () => Date.now(),
  online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  available: () => mobileFlag() === undefined,
});

export class ProblemReporter {
  private host: ReportHost | null = null;
  private listening = false;
  private sending = false;
  private instance: string | null = null;
  private listeners = new Set<() => void>();
  lastError: string | null = null;
  state: ReporterState = { open: false, phase: 'edit', context: null, diagnostics: null, outcome: null, nextAllowedAt: 0, draft: emptyDraft() };
  readonly deps: ReporterDeps;

  constructor(deps: Partial<ReporterDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getState = (): ReporterState => this.state;

  private set(patch: Partial<ReporterState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  available(): boolean {
    return this.deps.available();
  }

  private record(message: unknown): void {
    const m = String(message ?? '').trim();
    if (m) this.lastError = [...m].slice(0, 300).join('');
  }

  attach(host: ReportHost): void {
    this.host = host;
    if (this.listening || typeof window === 'undefined') return;
    this.listening = true;
    window.addEventListener('error', (e) => this.record(e.message));
    window.addEventListener('unhandledrejection', (e) => {
      const r = e.reason as { message?: unknown } | undefined;
      this.record(r && typeof r === 'object' && 'message' in r ? r.message : r);
    });
  }

  instanceId(): string {
    if (this.instance) return this.instance;
    const stored = read(INSTANCE_KEY);
    if (stored && UUID_V4.test(stored)) this.instance = stored;
    else {
      this.instance = newInstanceId();
      write(INSTANCE_KEY, this.instance);
    }
    return this.instance;
  }

  async resolveContext(): Promise<ReportContext> {
    if (this.state.context) return this.state.context;
    const nav = typeof navigator === 'undefined' ? undefined : (navigator as Navigator & { userAgentData?: { platform?: string } });
    const ctx: ReportContext = {
      app: REPORT_CONFIG.app,
      appVersion: REPORT_CONFIG.appVersion,
      platform: this.host?.kind === 'shell' ? 'desktop' : 'web',
      os: detectOs(nav?.userAgentData?.platform || nav?.platform || '', nav?.userAgent ?? ''),
      locale: currentLocale(),
      instanceId: this.instanceId(),
    };
    try {
      const v = await this.host?.ping();
      const m = v ? /(\d+\.\d+\.\d+)/.exec(v) : null;
      if (m) ctx.appVersion = m[1];
    } catch {
      // the ping is optional
    }
    this.set({ context: ctx });
    return ctx;
  }

  private readWait(): number {
    return storedWait(read(NEXT_KEY), this.deps.now());
  }

  open(): void {
    if (!this.available()) return;
    const diagnostics = diagnosticsOf(
      typeof navigator === 'undefined' ? '' : navigator.userAgent,
      typeof window === 'undefined' ? 0 : window.innerWidth,
      typeof window === 'undefined' ? 0 : window.innerHeight,
      this.lastError,
    );
    this.set({ open: true, diagnostics, nextAllowedAt: this.readWait(), ...(this.sending ? {} : { phase: 'edit' as const, outcome: null }) });
    void this.resolveContext();
  }

  close(): void {
    if (this.sending) return;
    this.set({ open: false });
  }

  setDraft(patch: Partial<Draft>): void {
    this.set({ draft: { ...this.state.draft, ...patch } });
  }

  waitMs(): number {
    return Math.max(0, this.state.nextAllowedAt - this.deps.now());
  }

  endpoint(): string {
    return this.host?.kind === 'shell' ? REPORT_CONFIG.desktopEndpoint : REPORT_CONFIG.webEndpoint;
  }

  async submit(draft: Draft = this.state.draft): Promise<Outcome> {
    if (this.sending) return { kind: 'failed', status: 0 };
    const wait = this.waitMs();
    if (wait > 0) {
      const o: Outcome = { kind: 'rateLimited', retryAfterSeconds: Math.ceil(wait / 1000) };
      this.set({ outcome: o });
      return o;
    }
    this.sending = true;
    this.set({ phase: 'sending', outcome: null });
    let outcome: Outcome;
    try {
      const ctx = { ...(await this.resolveContext()), locale: currentLocale() };
      const body = requestBody(ctx, draft, this.state.diagnostics);
      let res: Response;
      try {
        res = await this.deps.fetch(this.endpoint(), {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
          credentials: 'omit',
          cache: 'no-store',
          referrerPolicy: 'no-referrer',
          redirect: 'error',
        });
      } catch {
        outcome = { kind: this.deps.online() ? 'network' : 'offline' };
        return this.finish(outcome);
      }
      let parsed: unknown = {};
      try {
        parsed = JSON.parse(await res.text());
      } catch {
        parsed = {};
      }
      outcome = outcomeOf(res.status, parsed, res.headers.get('retry-after'));
    } catch {
      outcome = { kind: 'network' };
    }
    return this.finish(outcome);
  }

  private finish(outcome: Outcome): Outcome {
    this.sending = false;
    const now = this.deps.now();
    if (outcome.kind === 'ok') {
      const next = now + REPORT_LIMITS.gapMs;
      write(NEXT_KEY, String(next));
      this.set({ phase: 'done', outcome, nextAllowedAt: next, draft: emptyDraft() });
    } else if (outcome.kind === 'rateLimited') {
      const next = now + outcome.retryAfterSeconds * 1000;
      write(NEXT_KEY, String(next));
      this.set({ phase: 'edit', outcome, nextAllowedAt: next });
    } else this.set({ phase: 'edit', outcome });
    return outcome;
  }
}

/** The page's one reporter. */
export const problemReporter = new ProblemReporter();
