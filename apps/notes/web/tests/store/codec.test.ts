import { describe, expect, it } from 'vitest';
import { concatBytes, decodeEffects, encodeEffects, joinRecords, splitRecords, type PersistEffect } from '../../src/store/codec';

const b = (...xs: number[]) => Uint8Array.from(xs);
const u32 = (n: number) => {
  const out = new Uint8Array(4);
  new DataView(out.buffer).setUint32(0, n, true);
  return out;
};

describe('persist-effect lists', () => {
  const effects: PersistEffect[] = [
    { kind: 'append', notebook: 'nb-1', doc: 'd-ü', bytes: b(1, 2, 3) },
    { kind: 'replace', notebook: 'nb-1', doc: 'd2', bytes: b() },
    { kind: 'delete', notebook: 'nb-1', doc: 'd3' },
    { kind: 'blob', notebook: 'nb-2', doc: 'a'.repeat(64), bytes: b(9) },
  ];

  it('round-trip; a delete comes back without bytes', () => {
    expect(decodeEffects(encodeEffects(effects))).toEqual(effects);
    const withBytes = decodeEffects(encodeEffects([{ kind: 'delete', notebook: 'n', doc: 'd', bytes: b(7) }]));
    expect(withBytes).toEqual([{ kind: 'delete', notebook: 'n', doc: 'd' }]);
  });

  it.each<[string, Uint8Array, PersistEffect[] | string]>([
    ['zero bytes', b(), []],
    ['count 0', u32(0), []],
    ['count 1, kind 5', concatBytes([u32(1), b(5)]), 'persist effects: unknown kind 5'],
    ['count 1, kind 0', concatBytes([u32(1), b(0)]), 'persist effects: unknown kind 0'],
    ['three bytes', b(1, 0, 0), 'persist effects: truncated'],
    ['count 2 with one effect', concatBytes([u32(2), encodeEffects([effects[0]]).subarray(4)]), 'persist effects: truncated'],
    // a huge count or length sizes nothing before its bytes are there
    ['count 2^32-1', u32(0xffffffff), 'persist effects: truncated'],
    ['payload length past the end', concatBytes([u32(1), b(1, 1, 0, 0x61, 1, 0, 0x62), u32(0xfffffff0), b(1)]), 'persist effects: truncated'],
  ])('%s', (_name, bytes, want) => {
    if (typeof want === 'string') expect(() => decodeEffects(bytes)).toThrow(want);
    else expect(decodeEffects(bytes)).toEqual(want);
  });

  it('ignores bytes after the last counted effect and copies payloads', () => {
    const enc = encodeEffects([effects[0]]);
    const out = decodeEffects(concatBytes([enc, b(1, 2, 3)]));
    expect(out).toEqual([effects[0]]);
    enc[enc.length - 1] = 99;
    expect(out[0].bytes![2]).toBe(3);
  });

  it('refuses ids over 65,535 UTF-8 bytes and payloads of 4 GiB instead of wrapping', () => {
    expect(() => encodeEffects([{ kind: 'delete', notebook: 'n', doc: 'x'.repeat(65535) }])).not.toThrow();
    expect(() => encodeEffects([{ kind: 'delete', notebook: 'n', doc: 'é'.repeat(32768) }])).toThrow(/too long/);
    expect(() => encodeEffects([{ kind: 'append', notebook: 'x'.repeat(65536), doc: 'd', bytes: b() }])).toThrow(/too long/);
    const huge = { length: 2 ** 32 } as unknown as Uint8Array;
    expect(() => encodeEffects([{ kind: 'blob', notebook: 'n', doc: 'd', bytes: huge }])).toThrow(/too large/);
  });
});

describe('record sequences', () => {
  it('join and split round-trip', () => {
    const list = [b(1), b(), b(2, 3)];
    expect(splitRecords(joinRecords(list))).toEqual(list);
    expect(splitRecords(b())).toEqual([]);
  });

  it('a last record claiming more than is there ends the list silently', () => {
    const bytes = concatBytes([joinRecords([b(1, 2), b(3)]), u32(10), b(1, 2, 3)]);
    expect(splitRecords(bytes)).toEqual([b(1, 2), b(3)]);
    expect(splitRecords(concatBytes([joinRecords([b(4)]), b(0, 0)]))).toEqual([b(4)]);
    expect(splitRecords(u32(0xffffffff))).toEqual([]);
  });
});
