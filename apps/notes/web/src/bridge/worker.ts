// The converter worker: runs the conversion module off the page's thread.
import * as convert from 'virtual:velkora-notes-convert';

type Module = Record<string, (...args: unknown[]) => unknown>;

const ready: Promise<Module> = (async () => {
  const m = convert.module as (Module & { default?: unknown; init?: unknown }) | null;
  if (!convert.available || !m) throw new Error('no converter module');
  const options = convert.locateFile ? { locateFile: convert.locateFile } : {};
  if (typeof m.init === 'function') await (m.init as (o: unknown) => Promise<unknown>)(options);
  else if (typeof m.default === 'function') return (await (m.default as (o: unknown) => Promise<Module>)(options)) ?? m;
  return m;
})();

const messageOf = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const scope = self as unknown as { postMessage(m: unknown, t?: Transferable[]): void; onmessage: ((ev: MessageEvent) => void) | null };

scope.onmessage = async (ev: MessageEvent) => {
  const { id, fn, args } = ev.data as { id: number; fn: string; args: unknown[] };
  let mod: Module;
  try {
    mod = await ready;
  } catch (e) {
    scope.postMessage({ id, err: messageOf(e), load: true });
    return;
  }
  try {
    const f = mod[fn];
    if (typeof f !== 'function') throw new Error(`the converter has no ${fn}`);
    const ok = await f(...args);
    scope.postMessage({ id, ok }, ok instanceof Uint8Array ? [ok.buffer as ArrayBuffer] : []);
  } catch (e) {
    scope.postMessage({ id, err: messageOf(e) });
  }
};
