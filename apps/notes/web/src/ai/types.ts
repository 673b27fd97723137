export type ProviderKind = 'anthropic' | 'openai';
export type Effort = 'off' | 'low' | 'medium' | 'high';

export type MessageContent = string | { type: 'text'; text: string }[];

export interface CompletionRequest {
  model: string;
  maxTokens: number;
  temperature?: number;
  effort?: Effort;
  system: string;
  documentContext?: string;
  messages: { role: 'user' | 'assistant'; content: MessageContent }[];
  stream: true;
  signal?: AbortSignal;
}

export type StreamEvent =
  | { type: 'model'; model: string }
  | { type: 'usage'; inputTokens?: number; outputTokens?: number; cacheReadTokens?: number; cacheWriteTokens?: number }
  | { type: 'text'; text: string }
  | { type: 'thinking'; text: string }
  | { type: 'stop'; reason: string };

export interface ModelInfo {
  id: string;
  name: string;
}

export interface ProviderClient {
  readonly kind: ProviderKind;
  readonly name: string;
  readonly base: string;
  readonly origin: string;
  readonly official: boolean;
  headers(extra?: Record<string, string>): Record<string, string>;
  models(): ModelInfo[];
  test(): Promise<ModelInfo[]>;
  complete(request: CompletionRequest): AsyncGenerator<StreamEvent>;
}
