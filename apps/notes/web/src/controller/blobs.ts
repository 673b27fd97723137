import type { BlobUrls } from './types';

type Reader = (notebook: string, id: string) => Promise<Uint8Array | undefined>;

/** Object URLs by notebook and blob id, one read per key at a time. */
export class SimpleBlobUrls implements BlobUrls {
  private readonly urls = new Map<string, string>();
  private readonly reads = new Map<string, Promise<string | null>>();

  constructor(private readonly read: Reader) {}

  remember(notebook: string, id: string, bytes: Uint8Array, type?: string): string {
    const key = notebook + '\u0000' + id;
    const have = this.urls.get(key);
    if (have) return have;
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: type ?? 'application/octet-stream' }));
    this.urls.set(key, url);
    return url;
  }

  cached(notebook: string, id: string): string | null {
    return this.urls.get(notebook + '\u0000' + id) ?? null;
  }

  url(notebook: string, id: string): Promise<string | null> {
    const key = notebook + '\u0000' + id;
    const have = this.urls.get(key);
    if (have) return Promise.resolve(have);
    let pending = this.reads.get(key);
    if (!pending) {
      pending = this.read(notebook, id)
        .then((bytes) => (bytes ? this.remember(notebook, id, bytes) : null))
        .catch(() => null)
        .finally(() => this.reads.delete(key));
      this.reads.set(key, pending);
    }
    return pending;
  }

  clear(): void {
    for (const url of this.urls.values()) URL.revokeObjectURL(url);
    this.urls.clear();
    this.reads.clear();
  }
}
