import { translate } from '../i18n';
import { toCoreError } from './errors';

export class ConvertCancelled extends Error {
  override readonly name = 'ConvertCancelled';
  constructor() {
    super('cancelled');
  }
}

export class ConvertLoadError extends Error {
  override readonly name = 'ConvertLoadError';
  constructor(readonly detail: string) {
    super(translate('notes.convert.loadFailed', { message: detail }));
  }
}

/** What the conversion module offers (in the worker, or stand-ins in tests). */
export interface ConvertModule {
  import_file(requestJson: string, bytes: Uint8Array): Promise<Uint8Array> | Uint8Array;
  export_file(requestJson: string, blobs: Uint8Array): Promise<Uint8Array> | Uint8Array;
  paste_html(requestJson: string): Promise<Uint8Array> | Uint8Array;
  terminate?(): void;
}

export interface Converter {
  importFile(request: unknown, bytes: Uint8Array): Promise<Uint8Array>;
  exportFile(format: string, source: unknown, blobs: Uint8Array): Promise<Uint8Array>;
  pasteHtml(html: string, context?: unknown): Promise<Uint8Array>;
  readonly cancellable: boolean;
  cancel(): void;
  readonly loaded: boolean;
  onLoading?: (flag: boolean) => void;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Converts through a module loaded on first use; cancel drops it and any load in flight. */
export class ModuleConverter implements Converter {
  readonly cancellable = true;
  loaded = false;
  onLoading?: (flag: boolean) => void;
  private current: ConvertModule | undefined;
  private pending: Promise<ConvertModule> | undefined;
  private epoch = 0;

  constructor(private readonly load: () => Promise<ConvertModule> = () => Promise.reject(new Error('no converter module'))) {}

  module(): Promise<ConvertModule> {
    if (this.current) return Promise.resolve(this.current);
    if (this.pending) return this.pending;
    this.onLoading?.(true);
    const epoch = this.epoch;
    const p = this.load().then(
      (m) => {
        this.onLoading?.(false);
        if (epoch !== this.epoch) {
          m.terminate?.();
          throw new ConvertCancelled();
        }
        this.loaded = true;
        this.current = m;
        this.pending = undefined;
        return m;
      },
      (err) => {
        if (this.pending === p) this.pending = undefined;
        this.onLoading?.(false);
        if (err instanceof ConvertCancelled) throw err;
        throw new ConvertLoadError(messageOf(err));
      },
    );
    this.pending = p;
    return p;
  }

  cancel(): void {
    if (this.current && !this.current.terminate) return;
    this.epoch++;
    const m = this.current;
    this.current = undefined;
    this.pending = undefined;
    this.loaded = false;
    m?.terminate?.();
  }

  private async run<T>(f: (m: ConvertModule) => Promise<T> | T): Promise<T> {
    const m = await this.module();
    try {
      return await f(m);
    } catch (err) {
      if (err instanceof ConvertCancelled) throw err;
      return toCoreError(err);
    }
  }

  importFile(request: unknown, bytes: Uint8Array): Promise<Uint8Array> {
    return this.run((m) => m.import_file(JSON.stringify(request), bytes));
  }

  exportFile(format: string, source: unknown, blobs: Uint8Array): Promise<Uint8Array> {
    return this.run((m) => m.export_file(JSON.stringify({ format, source }), blobs));
  }

  pasteHtml(html: string, context?: unknown): Promise<Uint8Array> {
    return this.run((m) => m.paste_html(JSON.stringify(context === undefined ? { html } : { html, context })));
  }
}

export interface WorkerLike {
  postMessage(msg: unknown, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: { message?: string; preventDefault(): void }) => void) | null;
}

type Reply = { id: number; ok?: unknown; err?: unknown; load?: boolean };

/** The conversion module in a Web Worker, reached by numbered requests. */
export class ConverterWorker implements ConvertModule {
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readonly worker: WorkerLike;
  private pong: unknown;

  private constructor(makeWorker: () => WorkerLike) {
    this.worker = makeWorker();
    this.worker.onmessage = (ev) => {
      const r = ev.data as Reply;
      const w = this.waiting.get(r.id);
      if (!w) return;
      this.waiting.delete(r.id);
      if ('ok' in r) w.resolve(r.ok);
      else w.reject(r.load ? new Error(String(r.err)) : r.err);
    };
    this.worker.onerror = (ev) => {
      ev.preventDefault();
      this.failAll(new Error(ev.message || 'the converter worker failed'));
    };
  }

  /** Starts the worker and pings it; a failed ping is the load failure. */
  static async start(makeWorker: () => WorkerLike): Promise<ConverterWorker> {
    const w = new ConverterWorker(makeWorker);
    try {
      w.pong = await w.call('ping', []);
    } catch (err) {
      w.worker.terminate();
      throw err;
    }
    return w;
  }

  ping(): unknown {
    return this.pong;
  }

  private call<T>(fn: string, args: unknown[]): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.worker.postMessage({ id, fn, args });
    });
  }

  import_file(requestJson: string, bytes: Uint8Array): Promise<Uint8Array> {
    return this.call('import_file', [requestJson, bytes]);
  }

  export_file(requestJson: string, blobs: Uint8Array): Promise<Uint8Array> {
    return this.call('export_file', [requestJson, blobs]);
  }

  paste_html(requestJson: string): Promise<Uint8Array> {
    return this.call('paste_html', [requestJson]);
  }

  terminate(): void {
    this.worker.terminate();
    this.failAll(new ConvertCancelled());
  }

  private failAll(err: unknown): void {
    const all = [...this.waiting.values()];
    this.waiting.clear();
    for (const w of all) w.reject(err);
  }
}
