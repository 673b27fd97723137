// The sync engine's versions over the engine's own module.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, expect, it } from 'vitest';
import { engineVersions, type EngineVersionApi } from '../../src/sync';
import { ROOT } from './relay';

const DIR = resolve(ROOT, process.env.VELKORA_WASM_BUILD ?? 'build/wasm', 'mavo-js');
const built = existsSync(join(DIR, 'index.mjs'));

describe.runIf(built)('engineVersions', () => {
  it('reads vectors and the end of an update as the engine writes them', async () => {
    const api = (await import(pathToFileURL(join(DIR, 'index.mjs')).href)) as EngineVersionApi & {
      init(o: unknown): Promise<void>;
      MavoDoc: new () => {
        setPeerId(p: string): void;
        getText(n: string): { insert(i: number, s: string): void };
        commit(): void;
        export(o: { mode: 'update'; from?: unknown }): Uint8Array;
        oplogVersion(): { encode(): Uint8Array };
      };
    };
    await api.init({ wasmBinary: readFileSync(join(DIR, 'mavo-js.wasm')) });
    const v = engineVersions(api);
    const doc = new api.MavoDoc();
    doc.setPeerId('7');
    doc.getText('t').insert(0, 'hello');
    doc.commit();
    const update = doc.export({ mode: 'update' });
    expect(v.endOf(update)).toEqual(new Map([['7', 5]]));
    expect(v.decode(doc.oplogVersion().encode())).toEqual(new Map([['7', 5]]));
    expect(v.decode(v.encode(new Map([['7', 2], ['12', 9]])))).toEqual(new Map([['7', 2], ['12', 9]]));
    expect(() => v.endOf(new Uint8Array([1, 2, 3]))).toThrow();
  });
});
