import { currentLocale } from '../i18n';
import { ANTHROPIC_MODELS, DEFAULT_MODELS, OPENAI_MODELS } from './constants';
import { anthropicReasoningGroup } from './anthropic';
import { describeAiError, oneLine } from './describe';
import { AiError } from './errors';
import type { AiKeyStore } from './keyStore';
import {
  DOCUMENT_LIMIT,
  PLAIN_TEXT_MAY,
  SELECTION_LIMIT,
  limitedBlock,
  pageHash,
  replyLanguageLine,
  systemPrompt,
  tagged,
  wholePageBlock,
} from './prompt';
import { createProvider } from './provider';
import { normalizeSettings, type AiSettings } from './settings';
import type { CompletionRequest, Effort, ModelInfo, ProviderClient, ProviderKind } from './types';

export interface AiContext {
  app: string;
  title: string;
  description: string;
  facts?: string[];
  selectionLabel: string;
  selection: string;
  document?: string;
}

export interface Anchor {
  from: number;
  to: number;
  text: string;
}

export interface ApplyFn {
  label: string;
  run(value: string, turn: Turn): string | void | Promise<string | void>;
  disabled?(value: string): string | null;
}

export interface AiAction {
  id: string;
  label: string;
  task(input: string, context: AiContext): string;
  system: string;
  apply: ApplyFn[];
  needsDocument?: boolean;
  needsSelection?: boolean;
  input?: { placeholder: string; required: boolean };
  effort?: Effort;
  unavailable?(): boolean;
}

export interface Usage {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

export type TurnStatus = 'streaming' | 'done' | 'stopped' | 'error';

export interface Turn {
  id: number;
  action: AiAction;
  prompt: string;
  contextLabel: string;
  text: string;
  thinking?: string;
  status: TurnStatus;
  usage: Usage;
  anchor?: Anchor;
  model?: string;
  effort?: Effort;
  modelPinned?: boolean;
  document?: 'sent' | 'same' | 'changed';
  value?: string;
  error?: string;
  errorDetail?: string | null;
  applied?: string;
}

export interface AiState {
  settings: AiSettings;
  hasKey: boolean | null;
  panelOpen: boolean;
  settingsOpen: boolean;
  turns: Turn[];
  running: boolean;
  includeDocument: boolean;
  usage: Usage;
}

const zeroUsage = (): Usage => ({ input: 0, output: 0, cacheRead: 0, cacheWrite: 0 });
const HISTORY_TURNS = 6;
// The pane re-renders at most 20 times a second while an answer streams.
export const STREAM_UPDATE_MS = 50;
const LEVELS: Effort[] = ['off', 'low', 'medium', 'high'];

export interface TestInput {
  provider: ProviderKind;
  baseUrl: string;
  model: string;
  key: string;
}
export interface TestResult {
  ok: boolean;
  text: string;
}

type Factory = typeof createProvider;
let turnCounter = 0;

export function builtInModels(provider: ProviderKind, baseUrl: string): ModelInfo[] {
  try {
    createProvider(provider, '', baseUrl);
  } catch {
    return [];
  }
  return (provider === 'anthropic' ? ANTHROPIC_MODELS : OPENAI_MODELS).map((m) => ({ ...m }));
}

/** The one assistant of the desktop front end: its state, one action at a time, streamed answers. */
export class AiAssistant {
  private state: AiState;
  private readonly listeners = new Set<() => void>();
  private key: string | null = null;
  private keyLoaded = false;
  /** Counts keys set or forgotten, so a slower read of the store never undoes them. */
  private keyWrites = 0;
  private abort: AbortController | null = null;
  private sentDocument: string | null = null;
  actionList: { id: string; label: string }[] = [];
  moreOptions: (() => void) | null = null;
  readonly available: boolean;
  readonly storeKind: string;
  private readonly factory: Factory;

  constructor(
    readonly store: AiKeyStore,
    options: { available?: boolean; factory?: Factory; t?: (key: string, params?: Record<string, unknown>) => string } = {},
  ) {
    const settings = store.loadSettings();
    this.state = {
      settings,
      hasKey: null,
      panelOpen: false,
      settingsOpen: false,
      turns: [],
      running: false,
      includeDocument: settings.includeDocument,
      usage: zeroUsage(),
    };
    this.available = options.available ?? true;
    this.storeKind = store.kind;
    this.factory = options.factory ?? createProvider;
    this.t = options.t;
  }
  private readonly t?: (key: string, params?: Record<string, unknown>) => string;

  getState(): AiState {
    return this.state;
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private set(patch: Partial<AiState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
  private updateTurn(id: number, patch: Partial<Turn>): void {
    this.set({ turns: this.state.turns.map((t) => (t.id === id ? { ...t, ...patch } : t)) });
  }

  // Settings and key.
  saveSettings(patch: Partial<AiSettings>): void {
    const before = this.state.settings.provider;
    const settings = normalizeSettings({ ...this.state.settings, ...patch });
    this.store.saveSettings(settings);
    const next: Partial<AiState> = { settings };
    if ('includeDocument' in patch) next.includeDocument = settings.includeDocument;
    if (settings.provider !== before) {
      this.key = null;
      this.keyLoaded = false;
      next.hasKey = null;
    }
    this.set(next);
    if (settings.provider !== before) void this.loadKey();
  }

  async loadKey(): Promise<string | null> {
    if (this.keyLoaded) return this.key;
    for (;;) {
      const provider = this.state.settings.provider;
      const writes = this.keyWrites;
      let key: string | null = null;
      try {
        key = await this.store.getKey(provider);
      } catch {
        key = null;
      }
      // A key set or forgotten while the read was under way is newer than what it read.
      if (writes !== this.keyWrites && this.keyLoaded) return this.key;
      if (provider !== this.state.settings.provider) continue;
      this.key = key;
      this.keyLoaded = true;
      this.set({ hasKey: key !== null && key !== '' });
      return key;
    }
  }

  async setKey(text: string): Promise<void> {
    const key = text.trim();
    if (key === '') return this.forgetKey();
    await this.store.setKey(this.state.settings.provider, key);
    this.keyWrites++;
    this.key = key;
    this.keyLoaded = true;
    this.set({ hasKey: true });
  }

  async forgetKey(): Promise<void> {
    try {
      await this.store.deleteKey(this.state.settings.provider);
    } catch {
      // Counts as forgotten.
    }
    this.keyWrites++;
    this.key = null;
    this.keyLoaded = true;
    this.set({ hasKey: false });
  }

  ready(): boolean {
    const s = this.state;
    return s.settings.enabled && (s.hasKey === true || s.settings.provider === 'openai');
  }
  async keyInFile(): Promise<boolean> {
    return this.store.keyInFile ? this.store.keyInFile() : false;
  }
  modelsOf(provider: ProviderKind): ModelInfo[] {
    return builtInModels(provider, this.state.settings.baseUrls[provider]);
  }
  models(): ModelInfo[] {
    return this.modelsOf(this.state.settings.provider);
  }
  openSettings(): void {
    this.set({ settingsOpen: true });
    void this.loadKey();
  }
  closeSettings(): void {
    this.set({ settingsOpen: false });
  }

  // The pane.
  openPanel(): void {
    this.set({ panelOpen: true });
    void this.loadKey();
  }
  closePanel(): void {
    this.set({ panelOpen: false });
  }
  togglePanel(): void {
    if (this.state.panelOpen) this.closePanel();
    else this.openPanel();
  }
  setIncludeDocument(flag: boolean): void {
    this.set({ includeDocument: flag });
  }
  clearConversation(): void {
    if (this.state.running) return;
    this.sentDocument = null;
    this.set({ turns: [] });
  }
  stop(): void {
    this.abort?.abort();
  }

  async provider(key?: string): Promise<ProviderClient> {
    const s = this.state.settings;
    const k = key ?? (await this.loadKey()) ?? '';
    if (k === '' && s.provider === 'anthropic') throw new AiError('noKey', 'Enter your API key in Settings › AI');
    try {
      return this.factory(s.provider, k, s.baseUrls[s.provider]);
    } catch (err) {
      if (err instanceof AiError) throw err;
      throw new AiError('invalid', 'The base URL is not valid');
    }
  }

  history(action: AiAction): CompletionRequest['messages'] {
    const done = this.state.turns.filter((t) => t.action.id === action.id && t.status === 'done' && t.text.trim() !== '');
    return done.slice(-HISTORY_TURNS).flatMap((t) => [
      { role: 'user' as const, content: t.prompt },
      { role: 'assistant' as const, content: t.text },
    ]);
  }

  private takesReasoning(provider: ProviderKind, model: string): boolean {
    return provider === 'anthropic' ? anthropicReasoningGroup(model) !== null : this.state.settings.reasoningModels.includes(model);
  }

  async run(action: AiAction, input: string, context: AiContext, anchor?: Anchor): Promise<Turn> {
    if (this.state.running) throw new AiError('busy', 'An AI request is already running');
    const id = ++turnCounter;
    const settings = this.state.settings;
    const trimmed = input.trim();
    const prompt = trimmed === '' ? action.label : action.input ? `${action.label}: ${trimmed}` : trimmed;
    const history = this.history(action);
    const turn: Turn = { id, action, prompt, contextLabel: context.selectionLabel, text: '', status: 'streaming', usage: zeroUsage(), anchor };
    this.set({ turns: [...this.state.turns, turn], running: true });
    const controller = new AbortController();
    this.abort = controller;
    let text = '';
    let thinking = '';
    const usage = zeroUsage();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      timer = null;
      this.updateTurn(id, thinking ? { text, thinking } : { text });
    };
    try {
      if (!settings.enabled) throw new AiError('off', 'AI is turned off – turn it on in Settings › AI');
      const client = await this.provider();
      const includeDocument = this.state.includeDocument;
      const info = [`Title: ${context.title}`, context.description, ...(context.facts ?? [])].filter((l) => l !== '').join('\n');
      const infoBlock = tagged('document_info', context.selection ? `${info}\n${limitedBlock('selection', context.selection, SELECTION_LIMIT)}` : info);
      const messages: CompletionRequest['messages'] = [
        ...history,
        { role: 'user', content: `${infoBlock}\n\n${tagged('task', action.task(trimmed, context))}` },
      ];
      let documentContext: string | undefined;
      if (includeDocument && context.document !== undefined) {
        documentContext = wholePageBlock(context.document);
        const hash = pageHash(documentContext);
        const document = this.sentDocument === null ? 'sent' : this.sentDocument === hash ? 'same' : 'changed';
        this.sentDocument = hash;
        this.updateTurn(id, { document });
      }
      const provider = settings.provider;
      const override = settings.actionOverrides[provider][action.id];
      const model = override?.model ?? settings.models[provider] ?? DEFAULT_MODELS[provider];
      let level: Effort | undefined = override?.effort ?? settings.effort;
      if (!this.takesReasoning(provider, model)) level = undefined;
      if (level && level !== 'off' && action.effort && LEVELS.indexOf(action.effort) > LEVELS.indexOf(level)) level = action.effort;
      this.updateTurn(id, { model, effort: level, modelPinned: override?.model !== undefined });
      const reply = replyLanguageLine(settings.replyLanguage, currentLocale());
      let stopReason = '';
      for await (const ev of client.complete({
        model,
        effort: level,
        system: systemPrompt(context.app, reply, action.system),
        documentContext,
        messages,
        maxTokens: settings.maxTokens,
        temperature: settings.temperature,
        stream: true,
        signal: controller.signal,
      })) {
        if (ev.type === 'text' || ev.type === 'thinking') {
          if (ev.type === 'text') text += ev.text;
          else thinking += ev.text;
          timer ??= setTimeout(flush, STREAM_UPDATE_MS);
        } else if (ev.type === 'usage') {
          if (ev.inputTokens !== undefined) usage.input = ev.inputTokens;
          if (ev.outputTokens !== undefined) usage.output = ev.outputTokens;
          if (ev.cacheReadTokens !== undefined) usage.cacheRead = ev.cacheReadTokens;
          if (ev.cacheWriteTokens !== undefined) usage.cacheWrite = ev.cacheWriteTokens;
        } else if (ev.type === 'model') {
          this.updateTurn(id, { model: ev.model });
        } else if (ev.type === 'stop') {
          stopReason = ev.reason;
        }
      }
      if (stopReason === 'refusal') throw new AiError('refusal', 'The model declined this request');
      this.finish(id, { status: 'done', text, value: text, ...(thinking ? { thinking } : {}), usage }, usage);
    } catch (err) {
      const stopped = controller.signal.aborted || (err instanceof AiError && err.kind === 'aborted');
      const d = describeAiError(err, this.t);
      this.finish(
        id,
        stopped ? { status: 'stopped', text, ...(thinking ? { thinking } : {}), usage } : { status: 'error', text, ...(thinking ? { thinking } : {}), usage, error: d.text, errorDetail: d.detail },
        usage,
      );
    } finally {
      if (timer) clearTimeout(timer);
      if (this.abort === controller) this.abort = null;
    }
    return this.state.turns.find((t) => t.id === id)!;
  }

  private finish(id: number, patch: Partial<Turn>, usage: Usage): void {
    const total = this.state.usage;
    this.state = {
      ...this.state,
      running: false,
      usage: { input: total.input + usage.input, output: total.output + usage.output, cacheRead: total.cacheRead + usage.cacheRead, cacheWrite: total.cacheWrite + usage.cacheWrite },
    };
    this.updateTurn(id, patch);
  }

  async apply(turnId: number, index: number): Promise<void> {
    const turn = this.state.turns.find((t) => t.id === turnId);
    const fn = turn?.action.apply[index];
    if (!turn || turn.status !== 'done' || !fn) return;
    try {
      const confirmation = await fn.run(turn.value ?? turn.text, turn);
      this.updateTurn(turnId, { applied: confirmation || fn.label, error: undefined, errorDetail: undefined });
    } catch (err) {
      const d = describeAiError(err, this.t);
      this.updateTurn(turnId, { error: d.text, errorDetail: d.detail });
    }
  }

  /** The settings form's connection test. */
  async test(input: TestInput, t: (key: string, params?: Record<string, unknown>) => string): Promise<TestResult> {
    let key = input.key.trim();
    if (key === '' && input.provider === this.state.settings.provider) key = (await this.loadKey()) ?? '';
    const fail = (catalogKey: string, err: unknown): TestResult => ({
      ok: false,
      text: `${t(catalogKey, { model: input.model, kind: t(errorClass(err)) })} ${oneLine(describeAiError(err, t))}`,
    });
    if (key === '' && input.provider === 'anthropic') return fail('ai.settings.testFailed', new AiError('noKey', 'Enter your API key'));
    let client: ProviderClient;
    try {
      client = this.factory(input.provider, key, input.baseUrl);
    } catch (err) {
      return fail('ai.settings.testFailed', err instanceof AiError ? err : new AiError('invalid', 'The base URL is not valid'));
    }
    let listed: ModelInfo[] | null = null;
    let listError: unknown = null;
    try {
      listed = await client.test();
    } catch (err) {
      listError = err;
      if (err instanceof AiError && ['auth', 'csp', 'cors', 'network'].includes(err.kind)) return fail('ai.settings.testFailed', err);
    }
    try {
      for await (const ev of client.complete({ model: input.model, system: 'Reply with OK.', messages: [{ role: 'user', content: 'Test' }], maxTokens: 1, stream: true })) {
        if (ev.type === 'stop' && ev.reason === 'refusal') throw new AiError('refusal', 'The model declined');
      }
    } catch (err) {
      return fail(listError ? 'ai.settings.testFailed' : 'ai.settings.testModelFailed', err);
    }
    const head = listed ? t('ai.settings.testOk', { count: listed.length }) : t('ai.settings.testNoList');
    return { ok: true, text: `${head} ${t('ai.settings.testModelOk', { model: input.model })}` };
  }
}

export function errorClass(err: unknown): string {
  const kind = err instanceof AiError ? err.kind : '';
  if (kind === 'auth' || kind === 'noKey') return 'ai.errClass.key';
  if (kind === 'rateLimit' || kind === 'overloaded') return 'ai.errClass.limit';
  if (kind === 'notFound' || kind === 'invalid' || kind === 'refusal') return 'ai.errClass.model';
  if (kind === 'network' || kind === 'cors' || kind === 'csp') return 'ai.errClass.connection';
  if (kind === 'server' || kind === 'badResponse') return 'ai.errClass.server';
  return 'ai.errClass.error';
}

/** The free question, with the page's text apply functions. */
export function askAction(label: string, apply: ApplyFn[]): AiAction {
  return {
    id: 'ask',
    label,
    task: (input) => input,
    system: `Answer the user's request about their document. If the answer is text meant for the document, write it as plain text without Markdown. ${PLAIN_TEXT_MAY}`,
    apply,
  };
}

export { DOCUMENT_LIMIT };
