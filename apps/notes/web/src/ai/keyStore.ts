import type { Invoke } from '../bridge/shellApi';
import { loadSettings, saveSettings, type AiSettings } from './settings';
import type { ProviderKind } from './types';

/** How the assistant reaches its settings and its API key. */
export interface AiKeyStore {
  readonly kind: string;
  loadSettings(): AiSettings;
  saveSettings(settings: AiSettings): void;
  getKey(provider: ProviderKind): Promise<string | null>;
  setKey(provider: ProviderKind, key: string): Promise<void>;
  deleteKey(provider: ProviderKind): Promise<void>;
  keyInFile?(): Promise<boolean>;
}

export const keyEntry = (provider: ProviderKind) => `velkora-ai-${provider}`;

/** Keys in the native secret store; settings in the web view's local storage. */
export class DesktopKeyStore implements AiKeyStore {
  readonly kind = 'desktop';
  constructor(
    private readonly invoke: Invoke,
    private readonly options: { keyInfoCommand?: string } = {},
  ) {}

  loadSettings(): AiSettings {
    return loadSettings();
  }
  saveSettings(settings: AiSettings): void {
    saveSettings(settings);
  }
  async getKey(provider: ProviderKind): Promise<string | null> {
    const key = await this.invoke('connector_secret_get', { id: keyEntry(provider) });
    return typeof key === 'string' ? key : null;
  }
  async setKey(provider: ProviderKind, key: string): Promise<void> {
    await this.invoke('connector_secret_set', { id: keyEntry(provider), secret: key });
  }
  async deleteKey(provider: ProviderKind): Promise<void> {
    await this.invoke('connector_secret_delete', { id: keyEntry(provider) });
  }
  async keyInFile(): Promise<boolean> {
    if (!this.options.keyInfoCommand) return false;
    try {
      const info = (await this.invoke(this.options.keyInfoCommand)) as { inFile?: unknown } | null;
      return info?.inFile === true;
    } catch {
      return false;
    }
  }
}

/** A store that keeps the key in memory only: for test pages. */
export class MemoryKeyStore implements AiKeyStore {
  readonly kind = 'memory';
  private settings: AiSettings;
  private readonly keys = new Map<ProviderKind, string>();
  constructor(settings: AiSettings) {
    this.settings = settings;
  }
  loadSettings(): AiSettings {
    return this.settings;
  }
  saveSettings(settings: AiSettings): void {
    this.settings = settings;
  }
  async getKey(provider: ProviderKind) {
    return this.keys.get(provider) ?? null;
  }
  async setKey(provider: ProviderKind, key: string) {
    this.keys.set(provider, key);
  }
  async deleteKey(provider: ProviderKind) {
    this.keys.delete(provider);
  }
}
