import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, decodeFrame, frameJson } from '../../src/bridge/bytes';
import { CoreError, toCoreError, unwrapReply } from '../../src/bridge/errors';
import { dialogArgs, joinSnapshotLog, readRecord, toBytes } from '../../src/bridge/shellApi';
import { concatBytes, joinRecords } from '../../src/store/codec';

const b = (...xs: number[]) => Uint8Array.from(xs);
const caught = (f: () => unknown): unknown => {
  try {
    f();
  } catch (e) {
    return e;
  }
  throw new Error('did not throw');
};

describe('error crossing', () => {
  it.each<[unknown, string, string]>([
    ['{"err":{"code":"unknown_doc","message":"no such document"}}', 'unknown_doc', 'no such document'],
    ['null', 'error', 'null'],
    ['[1,2]', 'error', '[1,2]'],
    ['{"ok":1}', 'error', '{"ok":1}'],
    ['bad arguments: short body', 'error', 'bad arguments: short body'],
  ])('%s', (failure, code, message) => {
    const e = caught(() => toCoreError(failure));
    expect(e).toBeInstanceOf(CoreError);
    expect(e).toMatchObject({ name: 'CoreError', code, message });
  });
  it('passes a failure that is no text unchanged', () => {
    const err = new TypeError('x');
    expect(caught(() => toCoreError(err))).toBe(err);
  });
  it('unwrapReply returns ok and throws err', () => {
    expect(unwrapReply({ ok: { type: 'done' } })).toEqual({ type: 'done' });
    expect(caught(() => unwrapReply({ err: { code: 'c', message: 'm' } }))).toMatchObject({ code: 'c', message: 'm' });
  });
});

describe('converter frames', () => {
  const json = new TextEncoder().encode('{"a":1}');
  const head = (n: number) => {
    const h = new Uint8Array(4);
    new DataView(h.buffer).setUint32(0, n, true);
    return h;
  };
  it('splits JSON and records', () => {
    const frame = concatBytes([head(json.length), json, joinRecords([b(1), b()])]);
    expect(decodeFrame(frame)).toEqual({ json: '{"a":1}', blobs: [b(1), b()] });
    expect(frameJson(frame)).toBe('{"a":1}');
    expect(decodeFrame(head(0))).toEqual({ json: '', blobs: [] });
  });
  it.each([
    ['3 bytes', b(0, 0, 0)],
    ['JSON past the end', concatBytes([head(10), json])],
    ['a record header cut', concatBytes([head(json.length), json, b(1, 0)])],
    ['a record cut', concatBytes([head(json.length), json, head(5), b(1)])],
  ])('%s is a truncated frame', (_n, bytes) => {
    expect(caught(() => decodeFrame(bytes))).toMatchObject({ name: 'CoreError', code: 'bad_request', message: 'truncated frame' });
  });
  it('frameJson does not look at the records', () => {
    expect(frameJson(concatBytes([head(json.length), json, b(1)]))).toBe('{"a":1}');
  });
});

describe('shell bytes', () => {
  it('toBytes', () => {
    expect(toBytes([1, 2])).toEqual(b(1, 2));
    expect(toBytes(b(3).buffer)).toEqual(b(3));
    expect(() => toBytes('AQI=')).toThrow('expected bytes from the shell');
    expect(() => toBytes([1, 'x'])).toThrow('expected bytes from the shell');
  });
  it('readRecord', () => {
    const r = joinRecords([b(1, 2), b(3)]);
    expect(readRecord(r, 0)).toEqual({ record: b(1, 2), next: 6 });
    expect(readRecord(r, 6).record).toEqual(b(3));
    expect(() => readRecord(r, 11)).toThrow('short reply from the shell');
    expect(() => readRecord(concatBytes([joinRecords([b(1)]).subarray(0, 4), b()]), 0)).toThrow('short reply from the shell');
  });
  it('joinSnapshotLog and dialogArgs', () => {
    expect(joinSnapshotLog(b(7), b(8, 9))).toEqual(b(1, 0, 0, 0, 7, 8, 9));
    expect(dialogArgs('T')).toEqual({ dialog: { title: 'T' } });
    expect(dialogArgs('T', 'VNOTES')).toEqual({ dialog: { title: 'T', filterName: 'VNOTES' } });
  });
  it.each([[''], ['f'], ['fo'], ['foo'], ['foob'], ['\u00ff\u0000\u0080']])('Base64 of %j matches the platform', (s) => {
    const bytes = Uint8Array.from(s, (c) => c.charCodeAt(0));
    expect(bytesToBase64(bytes)).toBe(btoa(s));
    expect(base64ToBytes(btoa(s))).toEqual(bytes);
  });
});
