// How the editor's views reach the application.
import type { TagDef } from './tags';

export interface AttachmentRef {
  blob: string | null;
  name: string;
  size: number;
}

export interface EditorEnv {
  blobUrl(blobId: string): Promise<string | null>;
  tag(id: string): TagDef | null | undefined;
  tagLabel(id: string): string;
  pageTitle(docId: string): string | null;
  openPage(docId: string): void;
  attachment(action: 'open' | 'download', file: AttachmentRef): void;
  t(key: string, params?: Record<string, string | number>): string;
  locale?: string;
}

export const defaultEnv: EditorEnv = {
  blobUrl: async () => null,
  tag: () => undefined,
  tagLabel: (id) => id,
  pageTitle: () => null,
  openPage: () => {},
  attachment: () => {},
  t: (key) => key,
};

/** Refresh callbacks of the page-link views: titles change when the notebooks do. */
export class LiveTitles {
  private callbacks = new Set<() => void>();

  add(callback: () => void): () => void {
    this.callbacks.add(callback);
    return () => this.callbacks.delete(callback);
  }

  refresh(): void {
    for (const c of [...this.callbacks]) c();
  }
}
