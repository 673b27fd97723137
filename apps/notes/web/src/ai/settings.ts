import { LANGUAGES } from '../i18n';
import { DEFAULT_BASE_URLS, DEFAULT_MODELS } from './constants';
import type { Effort, ProviderKind } from './types';

export interface ActionOverride {
  model?: string;
  effort?: Effort;
}

export interface AiSettings {
  version: 1;
  enabled: boolean;
  provider: ProviderKind;
  models: Record<ProviderKind, string>;
  baseUrls: Record<ProviderKind, string>;
  maxTokens: number;
  temperature: number;
  includeDocument: boolean;
  effort: Effort;
  visionModels: string[];
  reasoningModels: string[];
  replyLanguage: string;
  actionOverrides: Record<ProviderKind, Record<string, ActionOverride>>;
}

export const SETTINGS_KEY = 'velkora.ai.settings';
export const EFFORTS: readonly Effort[] = ['off', 'low', 'medium', 'high'];
const PROVIDERS: readonly ProviderKind[] = ['anthropic', 'openai'];

export function defaultSettings(): AiSettings {
  return {
    version: 1,
    enabled: false,
    provider: 'anthropic',
    models: { ...DEFAULT_MODELS },
    baseUrls: { ...DEFAULT_BASE_URLS },
    maxTokens: 16000,
    temperature: 0.7,
    includeDocument: false,
    effort: 'low',
    visionModels: [],
    reasoningModels: [],
    replyLanguage: 'ui',
    actionOverrides: { anthropic: {}, openai: {} },
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback: string) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : fallback);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isEffort = (v: unknown): v is Effort => typeof v === 'string' && (EFFORTS as readonly string[]).includes(v);

function modelList(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const item of v) {
    if (typeof item !== 'string') continue;
    const id = item.trim();
    if (id === '' || out.includes(id)) continue;
    out.push(id);
    if (out.length === 50) break;
  }
  return out;
}

function overrides(v: unknown): Record<string, ActionOverride> {
  const out: Record<string, ActionOverride> = {};
  if (!isObject(v)) return out;
  for (const [id, value] of Object.entries(v).slice(0, 100)) {
    if (!isObject(value)) continue;
    const o: ActionOverride = {};
    if (typeof value.model === 'string' && value.model.trim() !== '') o.model = value.model.trim();
    if (isEffort(value.effort)) o.effort = value.effort;
    if (o.model !== undefined || o.effort !== undefined) out[id] = o;
  }
  return out;
}

/** Repairs a stored value field by field; unknown fields are dropped, so nothing else is ever kept. */
export function normalizeSettings(raw: unknown): AiSettings {
  const d = defaultSettings();
  if (!isObject(raw)) return d;
  const per = <T>(v: unknown, f: (x: unknown, k: ProviderKind) => T) =>
    Object.fromEntries(PROVIDERS.map((k) => [k, f(isObject(v) ? v[k] : undefined, k)])) as Record<ProviderKind, T>;
  const reply = raw.replyLanguage;
  return {
    version: 1,
    enabled: raw.enabled === true,
    provider: raw.provider === 'openai' ? 'openai' : 'anthropic',
    models: per(raw.models, (x, k) => text(x, d.models[k])),
    baseUrls: per(raw.baseUrls, (x, k) => text(x, d.baseUrls[k])),
    maxTokens: finite(raw.maxTokens) ? Math.round(Math.min(128000, Math.max(1, raw.maxTokens))) : d.maxTokens,
    temperature: finite(raw.temperature) ? Math.min(2, Math.max(0, raw.temperature)) : d.temperature,
    includeDocument: raw.includeDocument === true,
    effort: isEffort(raw.effort) ? raw.effort : d.effort,
    visionModels: modelList(raw.visionModels),
    reasoningModels: modelList(raw.reasoningModels),
    replyLanguage: reply === 'document' || (typeof reply === 'string' && LANGUAGES.some((l) => l.id === reply)) ? (reply as string) : 'ui',
    actionOverrides: per(raw.actionOverrides, (x) => overrides(x)),
  };
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function loadSettings(): AiSettings {
  const s = storage();
  if (!s) return defaultSettings();
  try {
    const text = s.getItem(SETTINGS_KEY);
    return text === null ? defaultSettings() : normalizeSettings(JSON.parse(text));
  } catch {
    return defaultSettings();
  }
}

export function saveSettings(settings: AiSettings): void {
  try {
    storage()?.setItem(SETTINGS_KEY, JSON.stringify(normalizeSettings(settings)));
  } catch {
    // A full or refused storage keeps the old settings.
  }
}
