import { describe, expect, it } from 'vitest';
import {
  BlobUrlCache, decodableSize, displaySize, exportFileName, fileBadge, fitPicture, formatBytes, headerSize, importKind,
  isOneNotePackage, MAX_FILE_BYTES, preparePicture, runsScript, sniffImage, typeByName,
} from '../../src/editor/files';

const bytes = (...xs: (number | string)[]) => new Uint8Array(xs.flatMap((x) => (typeof x === 'string' ? [...x].map((c) => c.charCodeAt(0)) : [x])));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const png = (w: number, h: number) => bytes(137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'IHDR', ...be32(w), ...be32(h), 8, 6, 0, 0, 0);
const jpeg = (w: number, h: number) => bytes(255, 216, 255, 0xe0, 0, 4, 0, 0, 255, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 3, 0, 0, 0);

describe('file helpers', () => {
  it('sniffs picture types by their leading bytes', () => {
    const cases: [Uint8Array, string | null][] = [
      [png(1, 1), 'image/png'], [bytes(255, 216, 255), 'image/jpeg'], [bytes('GIF89a'), 'image/gif'],
      [bytes('RIFF', 0, 0, 0, 0, 'WEBP'), 'image/webp'], [bytes('BM'), 'image/bmp'], [bytes(0, 0, 0, 0, 'ftypavif'), 'image/avif'],
      [bytes(137, 80, 78, 71), null], [bytes('%PDF-1.7'), null], [new Uint8Array(), null],
    ];
    for (const [b, want] of cases) expect(sniffImage(b)).toBe(want);
  });

  it('names types, badges and import kinds by extension', () => {
    const cases: [string, string, string, string | null][] = [
      ['Notes.PDF', 'application/pdf', 'PDF', null],
      ['archive.tar.gz', 'application/octet-stream', 'ZIP', null],
      ['README', 'application/octet-stream', 'FILE', null],
      ['pic.svg', 'image/svg+xml', 'IMG', null],
      ['data.parquet', 'application/octet-stream', 'PAR', null],
      [' Book.ONEPKG ', 'application/octet-stream', 'ONE', 'oneNote'],
      ['a.markdown', 'application/octet-stream', 'MAR', 'markdown'],
      ['page.htm', 'application/octet-stream', 'HTM', 'html'],
      ['report.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'DOC', 'docx'],
    ];
    for (const [name, type, badge, kind] of cases) expect([name, typeByName(name), fileBadge(name), importKind(name)]).toEqual([name, type, badge, kind]);
    expect(isOneNotePackage(bytes('MSCF', 0))).toBe(true);
    expect(isOneNotePackage(bytes('MSC'))).toBe(false);
    expect(['image/svg+xml', 'text/html', 'application/xml', 'text/xml; charset=utf-8', 'application/pdf'].map(runsScript)).toEqual([true, true, true, true, false]);
  });

  it('formats byte counts in decimal units in the locale', () => {
    const cases: [number, string, string][] = [
      [999, 'en', '999 B'], [1500, 'en', '2 KB'], [MAX_FILE_BYTES, 'en', '26.2 MB'], [30_000_000, 'en', '30 MB'],
      [MAX_FILE_BYTES, 'de', '26,2 MB'], [2_500_000_000, 'de', '2,5 GB'],
    ];
    for (const [n, locale, want] of cases) expect(formatBytes(n, locale)).toBe(want);
  });

  it('fits pictures and gives their display size in points', () => {
    expect(fitPicture(5000, 2500)).toEqual({ width: 4096, height: 2048, scaled: true });
    expect(fitPicture(100, 50)).toEqual({ width: 100, height: 50, scaled: false });
    expect(fitPicture(100000, 1)).toEqual({ width: 4096, height: 1, scaled: true });
    expect(displaySize(4096, 2048)).toEqual({ width: 510, height: 255 });
    expect(displaySize(100, 50)).toEqual({ width: 75, height: 38 });
  });

  it('reads the claimed size from the header and refuses bombs and cut headers', async () => {
    expect(headerSize(png(5000, 2500))).toEqual({ width: 5000, height: 2500 });
    expect(headerSize(jpeg(100, 50))).toEqual({ width: 100, height: 50 });
    expect(headerSize(png(5000, 2500).slice(0, 20))).toBeNull();
    expect(headerSize(jpeg(100, 50).slice(0, 12))).toBeNull();
    expect(decodableSize({ width: 100_000, height: 10 })).toBe(false);
    expect(decodableSize({ width: 15_000, height: 15_000 })).toBe(false);
    expect(decodableSize({ width: 4096, height: 2048 })).toBe(true);
    // Refused before any decoder runs.
    expect(await preparePicture(png(100_000, 100_000), 'image/png')).toBeNull();
    expect(await preparePicture(jpeg(100, 50).slice(0, 12), 'image/jpeg')).toBeNull();
  });

  it('names exported files safely and cuts long titles by code points', () => {
    const cases: [string, 'md' | 'html' | 'docx', boolean, string][] = [
      ['a/b\\c:d*e?f"g<h>i|j\u0001k', 'md', false, 'a_b_c_d_e_f_g_h_i_j_k.md'],
      ['  Week  ', 'md', true, 'Week.zip'],
      ['Week', 'html', true, 'Week.html'],
      ['???', 'docx', false, '_.docx'],
      ['   ', 'md', false, 'Untitled.md'],
      ['x'.repeat(119) + '😀😀', 'md', false, 'x'.repeat(119) + '😀.md'],
    ];
    for (const [title, format, section, want] of cases) expect(exportFileName(title, format, section)).toBe(want);
    expect(exportFileName('', 'md', false, 'Seite')).toBe('Seite.md');
  });

  it('caches object URLs and shares one read per key', async () => {
    let reads = 0;
    const cache = new BlobUrlCache(async (nb, id) => {
      reads++;
      return nb === 'n' && id === 'b' ? png(1, 1) : null;
    });
    const [u1, u2] = await Promise.all([cache.url('n', 'b'), cache.url('n', 'b')]);
    expect(u1).toMatch(/^blob:/);
    expect(u2).toBe(u1);
    expect(reads).toBe(1);
    expect(cache.cached('n', 'b')).toBe(u1);
    expect(await cache.url('n', 'missing')).toBeNull();
    expect(cache.remember('m', 'b', png(1, 1))).not.toBe(u1);
    cache.clear();
    expect(cache.cached('n', 'b')).toBeNull();
  });
});
