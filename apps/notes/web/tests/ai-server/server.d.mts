export interface ScriptEntry {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  chunks?: string[];
  endless?: boolean;
  reset?: boolean;
  noBody?: boolean;
}
export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string | undefined>;
  body: any;
}
export interface AiServer {
  url: string;
  port: number;
  requests: RecordedRequest[];
  script(...entries: ScriptEntry[]): void;
  setFallback(entry: ScriptEntry): void;
  reset(): void;
  close(): Promise<void>;
}
/** On 127.0.0.1 unless another loopback address is given. */
export function startAiServer(options?: { host?: string }): Promise<AiServer>;
export function sse(event: string, data: unknown): string;
export function anthropicStream(texts: string[], options?: { model?: string; stop?: string; usage?: Record<string, number>; thinking?: string[] }): string;
export function openAiStream(texts: string[], options?: { model?: string; finish?: string; usage?: Record<string, unknown> | null }): string;
