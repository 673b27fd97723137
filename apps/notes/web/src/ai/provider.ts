import { AnthropicProvider } from './anthropic';
import { OpenAiProvider } from './openai';
import type { FetchFn } from './fetch';
import type { ProviderClient, ProviderKind } from './types';

export function createProvider(kind: ProviderKind | string, key: string, baseUrl?: string, fetchFn?: FetchFn): ProviderClient {
  return kind === 'anthropic' ? new AnthropicProvider(key, baseUrl, fetchFn) : new OpenAiProvider(key, baseUrl, fetchFn);
}

interface Selects {
  provider: ProviderKind;
  baseUrls: Record<ProviderKind, string>;
}

export function providerDisplayName(settings: Selects): string {
  try {
    return createProvider(settings.provider, '', settings.baseUrls[settings.provider]).name;
  } catch {
    return settings.provider === 'anthropic' ? 'Anthropic' : 'OpenAI-compatible';
  }
}

/** Where the selected provider's requests go; the raw base URL when it does not parse. */
export function providerOrigin(settings: Selects): string {
  try {
    return createProvider(settings.provider, '', settings.baseUrls[settings.provider]).origin;
  } catch {
    return settings.baseUrls[settings.provider];
  }
}
