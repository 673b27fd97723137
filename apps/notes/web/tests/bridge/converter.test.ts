import { describe, expect, it, vi } from 'vitest';
import { ConvertCancelled, ConvertLoadError, ConverterWorker, ModuleConverter, type ConvertModule, type WorkerLike } from '../../src/bridge/converter';
import { CoreError } from '../../src/bridge/errors';

const b = (...xs: number[]) => Uint8Array.from(xs);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const fakeModule = (over: Partial<ConvertModule> = {}): ConvertModule => ({
  import_file: async () => b(1),
  export_file: async () => b(2),
  paste_html: async (json) => new TextEncoder().encode(json),
  terminate: vi.fn(),
  ...over,
});

describe('ModuleConverter', () => {
  it('loads once, tells the loading state, sends the requests as JSON', async () => {
    const load = vi.fn(async () => fakeModule());
    const c = new ModuleConverter(load);
    const seen: boolean[] = [];
    c.onLoading = (f) => seen.push(f);
    expect(new TextDecoder().decode(await c.pasteHtml('<b>x</b>'))).toBe('{"html":"<b>x</b>"}');
    expect(new TextDecoder().decode(await c.pasteHtml('<i>', { tags: [] }))).toBe('{"html":"<i>","context":{"tags":[]}}');
    expect(await c.importFile({ kind: 'markdown' }, b())).toEqual(b(1));
    expect(load).toHaveBeenCalledOnce();
    expect(seen).toEqual([true, false]);
    expect(c.loaded).toBe(true);
  });

  it('cancel while loading: the late module is terminated and the call ends in ConvertCancelled', async () => {
    const d = deferred<ConvertModule>();
    const c = new ModuleConverter(() => d.promise);
    const running = c.exportFile('md', {}, b());
    c.cancel();
    const late = fakeModule();
    d.resolve(late);
    await expect(running).rejects.toBeInstanceOf(ConvertCancelled);
    expect(late.terminate).toHaveBeenCalledOnce();
    expect(c.loaded).toBe(false);
  });

  it('cancel after loading terminates the module; the next call loads again', async () => {
    const first = fakeModule();
    const load = vi.fn().mockResolvedValueOnce(first).mockResolvedValueOnce(fakeModule());
    const c = new ModuleConverter(load);
    await c.importFile({}, b());
    c.cancel();
    expect(first.terminate).toHaveBeenCalledOnce();
    await c.importFile({}, b());
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('a module that cannot be terminated is not cancelled', async () => {
    const m = fakeModule({ terminate: undefined });
    const c = new ModuleConverter(async () => m);
    await c.importFile({}, b());
    c.cancel();
    expect(c.loaded).toBe(true);
  });

  it('a failed load is ConvertLoadError with the message key\'s text, and is tried again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValueOnce(fakeModule());
    const c = new ModuleConverter(load);
    const err = await c.importFile({}, b()).catch((e) => e);
    expect(err).toBeInstanceOf(ConvertLoadError);
    expect(err.message).toBe('The converters could not be loaded: boom');
    expect(await c.importFile({}, b())).toEqual(b(1));
    const none = await new ModuleConverter().importFile({}, b()).catch((e) => e);
    expect(none.message).toBe('The converters could not be loaded: no converter module');
  });

  it('a failure of a call crosses as CoreError', async () => {
    const c = new ModuleConverter(async () =>
      fakeModule({
        import_file: async () => {
          throw '{"err":{"code":"bad_docx","message":"not a document"}}';
        },
      }),
    );
    await expect(c.importFile({}, b())).rejects.toMatchObject({ name: 'CoreError', code: 'bad_docx' });
    expect(CoreError).toBeDefined();
  });
});

/** A worker whose answers the test writes. */
class FakeWorker implements WorkerLike {
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onerror: ((ev: { message?: string; preventDefault(): void }) => void) | null = null;
  posted: { id: number; fn: string; args: unknown[] }[] = [];
  terminated = false;
  constructor(private answer: (m: { id: number; fn: string; args: unknown[] }) => unknown | undefined) {}
  postMessage(msg: unknown) {
    const m = msg as { id: number; fn: string; args: unknown[] };
    this.posted.push(m);
    const reply = this.answer(m);
    if (reply !== undefined) queueMicrotask(() => this.onmessage?.({ data: reply }));
  }
  terminate() {
    this.terminated = true;
  }
}

describe('ConverterWorker', () => {
  it('pings first, numbers requests from 1 and matches replies by id', async () => {
    const w = new FakeWorker((m) => (m.fn === 'ping' ? { id: m.id, ok: 'convert 1' } : m.fn === 'paste_html' ? { id: m.id, ok: b(7) } : undefined));
    const cw = await ConverterWorker.start(() => w);
    expect(cw.ping()).toBe('convert 1');
    expect(await cw.paste_html('{}')).toEqual(b(7));
    expect(w.posted.map((p) => [p.id, p.fn])).toEqual([
      [1, 'ping'],
      [2, 'paste_html'],
    ]);
  });

  it('a module that cannot be initialised fails the ping: the worker ends and the converter reports a load error', async () => {
    const w = new FakeWorker((m) => ({ id: m.id, err: 'no converter module', load: true }));
    const c = new ModuleConverter(() => ConverterWorker.start(() => w));
    const err = await c.pasteHtml('x').catch((e) => e);
    expect(err).toBeInstanceOf(ConvertLoadError);
    expect(w.terminated).toBe(true);
  });

  it('an error text reaches the caller as is; a worker error fails every pending request; terminate cancels', async () => {
    const w = new FakeWorker((m) => (m.fn === 'ping' ? { id: m.id, ok: 1 } : m.fn === 'import_file' ? { id: m.id, err: '{"err":{"code":"c","message":"m"}}' } : undefined));
    const cw = await ConverterWorker.start(() => w);
    await expect(cw.import_file('{}', b())).rejects.toBe('{"err":{"code":"c","message":"m"}}');
    const a = cw.export_file('{}', b());
    const prevent = vi.fn();
    w.onerror!({ preventDefault: prevent });
    await expect(a).rejects.toThrow('the converter worker failed');
    expect(prevent).toHaveBeenCalled();
    const c2 = cw.paste_html('{}');
    cw.terminate();
    await expect(c2).rejects.toBeInstanceOf(ConvertCancelled);
  });
});
