import type { PersistEffect } from './codec';

export type PersistStatus = 'saved' | 'saving' | 'error';

export interface EffectSink {
  apply(effects: PersistEffect[]): Promise<void>;
}

/**
 * Queues the notes core's persist effects and writes them in batches, one
 * write at a time, in the order they were taken. A failed batch goes back to
 * the front of the queue; nothing is dropped but by discard.
 */
export class Persister {
  private queue: PersistEffect[] = [];
  private timer: ReturnType<typeof setTimeout> | undefined;
  private chain: Promise<void> = Promise.resolve();
  private writing = 0;
  private status: PersistStatus = 'saved';
  private error: unknown = undefined;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly store: EffectSink,
    private readonly delay = 200,
  ) {}

  enqueue(effects: readonly PersistEffect[]): void {
    if (effects.length === 0) return;
    this.queue.push(...effects);
    this.setStatus('saving');
    if (this.timer === undefined) {
      this.timer = setTimeout(() => {
        this.timer = undefined;
        void this.flush();
      }, this.delay);
    }
  }

  flush(): Promise<void> {
    if (this.timer !== undefined) {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
    const batch = this.queue;
    this.queue = [];
    const write = async () => {
      if (batch.length === 0) return;
      try {
        await this.store.apply(batch);
        this.error = undefined;
      } catch (err) {
        this.error = err;
        this.queue = [...batch, ...this.queue];
        this.setStatus('error');
      }
    };
    const settle = () => {
      if (this.status === 'error') return;
      this.setStatus(this.queue.length === 0 ? 'saved' : 'saving');
    };
    // When no write is running the batch reaches the store now, inside the
    // caller's turn: a page being hidden may not give us another one.
    const step = this.writing === 0 ? write() : this.chain.then(write);
    this.writing++;
    const done = step.then(() => {
      this.writing--;
      settle();
    });
    this.chain = done;
    return done;
  }

  discard(): void {
    if (this.timer !== undefined) {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
    this.queue = [];
    this.setStatus('saved');
  }

  /** Flushes when the page becomes hidden and on page hide; `flush` may first add what the page still holds. */
  installPageHooks(doc: Document, win: Window, flush: () => Promise<void> = () => this.flush()): () => void {
    const onVisibility = () => {
      if (doc.visibilityState === 'hidden') void flush();
    };
    const onPageHide = () => void flush();
    doc.addEventListener('visibilitychange', onVisibility);
    win.addEventListener('pagehide', onPageHide);
    return () => {
      doc.removeEventListener('visibilitychange', onVisibility);
      win.removeEventListener('pagehide', onPageHide);
    };
  }

  getState(): PersistStatus {
    return this.status;
  }

  getError(): unknown {
    return this.error;
  }

  /** Effects waiting for a write (a failed batch included). */
  pending(): readonly PersistEffect[] {
    return this.queue;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private setStatus(s: PersistStatus): void {
    if (s === this.status) return;
    this.status = s;
    for (const l of [...this.listeners]) l();
  }
}
