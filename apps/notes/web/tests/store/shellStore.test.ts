import { describe, expect, it } from 'vitest';
import { CoreError } from '../../src/bridge/errors';
import { frameArgs } from '../../src/bridge/shellApi';
import { concatBytes, decodeEffects, joinRecords } from '../../src/store/codec';
import { ShellNotesStore, metaFromJson, metaToJson } from '../../src/store/shell';

const b = (...xs: number[]) => Uint8Array.from(xs);
const text = (s: string) => new TextEncoder().encode(s);

/** A fake shell: answers by command name and records every call. */
function fakeShell(answers: Record<string, unknown | ((args: unknown) => unknown)>) {
  const calls: [string, unknown][] = [];
  const invoke = async (command: string, args?: unknown) => {
    calls.push([command, args]);
    const a = answers[command];
    if (a instanceof Error || typeof a === 'string' && a.startsWith('!')) throw typeof a === 'string' ? a.slice(1) : a;
    return typeof a === 'function' ? (a as (x: unknown) => unknown)(args) : a;
  };
  return { invoke, calls };
}

function unframe(body: Uint8Array): { json: unknown; payload: Uint8Array } {
  const n = new DataView(body.buffer, body.byteOffset).getUint32(0, true);
  return { json: JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n))), payload: body.subarray(4 + n) };
}

describe('ShellNotesStore', () => {
  it('sends effects framed to "store_apply"; an empty list sends nothing', async () => {
    const sh = fakeShell({ store_apply: null });
    const s = new ShellNotesStore(sh.invoke);
    await s.apply([]);
    expect(sh.calls).toEqual([]);
    const fx = [{ kind: 'append' as const, notebook: 'nb', doc: 'd', bytes: b(1) }];
    await s.apply(fx);
    const { json, payload } = unframe(sh.calls[0][1] as Uint8Array);
    expect(json).toEqual({});
    expect(decodeEffects(payload)).toEqual(fx);
  });

  it('reads "store_load" records and gathers warnings until taken', async () => {
    const warning = { code: 'truncated_log', doc: 'd', message: 'cut' };
    const reply = joinRecords([text(JSON.stringify({ docs: ['nb', 'd'], warnings: [warning] })), b(1), joinRecords([b(2), b(3)]), b(), b()]);
    const s = new ShellNotesStore(fakeShell({ store_load: Array.from(reply) }).invoke);
    const docs = await s.loadNotebook('nb');
    expect(docs).toEqual([
      { doc: 'nb', snapshot: b(1), log: joinRecords([b(2), b(3)]), records: 2 },
      { doc: 'd', snapshot: b(), log: b(), records: 0 },
    ]);
    expect(s.takeWarnings()).toEqual([warning]);
    expect(s.takeWarnings()).toEqual([]);
  });

  it('a "store_load" reply short of its records fails', async () => {
    const reply = concatBytes([joinRecords([text(JSON.stringify({ docs: ['d'], warnings: [] })), b(1)])]);
    const s = new ShellNotesStore(fakeShell({ store_load: reply }).invoke);
    await expect(s.loadNotebook('nb')).rejects.toThrow('short reply from the shell');
  });

  it('blobs, getBlob (empty = absent), forget and clear', async () => {
    const sh = fakeShell({ store_blobs: joinRecords([b(1), b(2)]), store_get_blob: b(), store_forget: null, store_clear: null });
    const s = new ShellNotesStore(sh.invoke);
    expect(await s.blobs('nb')).toEqual([b(1), b(2)]);
    expect(await s.getBlob('nb', 'abc')).toBeUndefined();
    await s.deleteNotebook('nb');
    await s.clearAll({ deleteFolders: 'yes' as unknown as boolean });
    await s.clearAll({ deleteFolders: true });
    expect(sh.calls.slice(1)).toEqual([
      ['store_get_blob', { notebook: 'nb', sha: 'abc' }],
      ['store_forget', { notebook: 'nb' }],
      ['store_clear', { deleteFolders: false }],
      ['store_clear', { deleteFolders: true }],
    ]);
  });

  it('meta: byte arrays as {"$bytes"}, null removes, missing reads as undefined', async () => {
    const stored = new Map<string, string>();
    const sh = fakeShell({
      meta_set: (a: unknown) => {
        const { key, json } = a as { key: string; json: string | null };
        if (json === null) stored.delete(key);
        else stored.set(key, json);
        return null;
      },
      meta_get: (a: unknown) => stored.get((a as { key: string }).key) ?? null,
    });
    const s = new ShellNotesStore(sh.invoke);
    await s.setMeta('x', { member: b(1, 2) });
    expect(JSON.parse(stored.get('x')!)).toEqual({ member: { $bytes: 'AQI=' } });
    expect(await s.getMeta('x')).toEqual({ member: b(1, 2) });
    await s.setMeta('x', null);
    expect(sh.calls.at(-1)).toEqual(['meta_set', { key: 'x', json: null }]);
    expect(await s.getMeta('x')).toBeUndefined();
  });

  it('device keys go through their own commands; a non-byte value is sent as empty bytes', async () => {
    let keys = b();
    const sh = fakeShell({
      device_keys_set: (a: unknown) => void (keys = unframe(a as Uint8Array).payload.slice()),
      device_keys_get: () => keys,
    });
    const s = new ShellNotesStore(sh.invoke);
    await s.setMeta('sync:deviceKeys', b(7, 8));
    expect(await s.getMeta('sync:deviceKeys')).toEqual(b(7, 8));
    await s.setMeta('sync:deviceKeys', 'not bytes');
    expect(unframe(sh.calls.filter(([c]) => c === 'device_keys_set')[1][1] as Uint8Array).payload).toEqual(b());
    expect(await s.getMeta('sync:deviceKeys')).toBeUndefined();
  });

  it('failures cross as CoreError; an existing CoreError passes unchanged', async () => {
    const own = new CoreError('x', 'y');
    const s = new ShellNotesStore(
      fakeShell({
        store_forget: '!{"err":{"code":"unknown_notebook","message":"no such notebook"}}',
        store_clear: '!i/o error: disk full',
        store_blobs: own,
      }).invoke,
    );
    await expect(s.deleteNotebook('nb')).rejects.toMatchObject({ name: 'CoreError', code: 'unknown_notebook', message: 'no such notebook' });
    await expect(s.clearAll()).rejects.toMatchObject({ code: 'error', message: 'i/o error: disk full' });
    await expect(s.blobs('nb')).rejects.toBe(own);
  });
});

describe('metaToJson / metaFromJson', () => {
  it.each([
    [{ a: [b(1), 2] }, '{"a":[{"$bytes":"AQ=="},2]}'],
    [b(), '{"$bytes":""}'],
    ['plain', '"plain"'],
  ])('%j', (value, json) => {
    expect(metaToJson(value)).toBe(json);
    expect(metaFromJson(json)).toEqual(value);
  });
  it('leaves objects with more members, or a non-text "$bytes", as parsed', () => {
    expect(metaFromJson('{"$bytes":"AQ==","x":1}')).toEqual({ $bytes: 'AQ==', x: 1 });
    expect(metaFromJson('{"$bytes":5}')).toEqual({ $bytes: 5 });
    expect(() => metaFromJson('nope')).toThrow(SyntaxError);
  });
  it('frameArgs frames JSON and payload', () => {
    expect(Array.from(frameArgs({}, b(9)))).toEqual([2, 0, 0, 0, 123, 125, 9]);
  });
});
