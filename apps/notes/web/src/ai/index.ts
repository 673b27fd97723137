// The AI assistant of the desktop build: providers, settings and keys, the conversation.
export { AiError } from './errors';
export { aiFetch, httpError, retryAfterSeconds } from './fetch';
export { readEventStream, type SseEvent } from './eventStream';
export { AnthropicProvider } from './anthropic';
export { OpenAiProvider } from './openai';
export { createProvider, providerDisplayName, providerOrigin } from './provider';
export { describeAiError, oneLine } from './describe';
export { ANTHROPIC_ORIGIN, OPENAI_ORIGIN, DEFAULT_BASE_URLS, DEFAULT_MODELS } from './constants';
export { defaultSettings, normalizeSettings, loadSettings, saveSettings, SETTINGS_KEY, type AiSettings } from './settings';
export { DesktopKeyStore, MemoryKeyStore, keyEntry, type AiKeyStore } from './keyStore';
export { AiAssistant, askAction, errorClass, type AiAction, type AiContext, type AiState, type Anchor, type ApplyFn, type Turn } from './assistant';
export { stripMarkdown, splitLines, estimateTokens, DOCUMENT_LIMIT, LARGE_DOCUMENT, PLAIN_TEXT, PLAIN_TEXT_MAY } from './prompt';
export { conversationMarkdown, saveConversation, exportFileName } from './export';
export { installAiHostWatcher } from './hostWatcher';
export type { CompletionRequest, StreamEvent, ProviderKind, Effort, ProviderClient } from './types';
export { AiPane, useAssistantShortcut, type PaneAdapter } from './AiPane';
export { createDesktopAssistant } from './desktop';
export { AiSettingsForm } from './AiSettingsForm';
