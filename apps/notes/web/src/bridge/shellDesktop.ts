import { translate } from '../i18n';
import type { AiAssistant } from '../ai/assistant';
import { toCoreError } from './errors';
import { dialogArgs, shellInvoke, shellListen, type Invoke, type Listen } from './shellApi';

export interface OpenedFolder {
  id: string;
  name: string;
  path: string;
}

export interface RecentEntry {
  name: string;
  path?: string;
  blobId?: string;
  openedAt: number;
}

export interface RelayInfo {
  url: string;
  allowHttp: boolean;
  wsUrl: string;
  webBase: string;
  defaultUrl: string;
}

/** The desktop-only operations: folders, recent list, relay, AI host, restart, close. */
export class ShellDesktop {
  constructor(
    private readonly invoke: Invoke = shellInvoke,
    private readonly listen: Listen = shellListen,
  ) {}

  private async call<T>(command: string, args?: unknown): Promise<T> {
    try {
      return (await this.invoke(command, args)) as T;
    } catch (err) {
      return toCoreError(err);
    }
  }

  async pickLocation(): Promise<boolean> {
    return (await this.call('notebook_pick_location', dialogArgs(translate('notes.desktop.pickLocation')))) === true;
  }
  openFolder() {
    return this.call<OpenedFolder | null>('notebook_open_folder', dialogArgs(translate('notes.desktop.openFolderTitle')));
  }
  openRecent(path: string) {
    return this.call<OpenedFolder>('notebook_open_recent', { path });
  }
  touch(notebook: string, name: string) {
    return this.call<string | null>('notebook_touch', { notebook, name });
  }
  path(notebook: string) {
    return this.call<string | null>('notebook_path', { notebook });
  }
  recent() {
    return this.call<RecentEntry[]>('recent_list');
  }
  relay() {
    return this.call<RelayInfo>('relay_get');
  }
  /** A refusal reaches the caller as the command's own error text. */
  setRelay(url: string, allowHttp: boolean) {
    return this.invoke('relay_set', { url, allowHttp }) as Promise<RelayInfo>;
  }
  async restart() {
    await this.call('restart');
  }
  async keysInFile() {
    return ((await this.call<{ inFile?: boolean }>('device_keys_info')) ?? {}).inFile === true;
  }
  folders() {
    return this.call<string[]>('store_folders');
  }
  async setAiHost(origin: string | null) {
    return (await this.call('ai_host_set', { origin })) === true;
  }
  async aiKeyInFile() {
    return ((await this.call<{ inFile?: boolean }>('ai_key_info')) ?? {}).inFile === true;
  }
  async closeNow() {
    await this.call('close_now');
  }
  async onCloseRequested(handler: () => void): Promise<void> {
    await this.listen('velkora://close-requested', handler);
  }
}

export interface DesktopContext {
  api: ShellDesktop;
  relay: RelayInfo;
  ai: AiAssistant | null;
}

let context: DesktopContext | null = null;

/** Stored once by the desktop start-up; null in the browser build. */
export function setDesktopContext(ctx: DesktopContext): void {
  context = ctx;
}

export function desktopContext(): DesktopContext | null {
  return context;
}
