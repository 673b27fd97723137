// Files in pages: types, sizes, pictures, the object-URL cache and the
// names of exported files.

export const MAX_FILE_BYTES = 25 * 1024 * 1024;
export const MAX_PICTURE_PX = 4096;
export const PT_PER_PX = 0.75;
export const MAX_PICTURE_PT = 510;
export const PICTURE_QUALITY = 0.9;
/** Beyond these a picture counts as undecodable: a small file must not make the decoder take gigabytes. */
export const MAX_DECODE_SIDE = 20_000;
export const MAX_DECODE_PIXELS = 100_000_000;

const startsWith = (b: Uint8Array, at: number, s: string) => [...s].every((c, i) => b[at + i] === c.charCodeAt(0));

export function sniffImage(b: Uint8Array): string | null {
  if (b.length >= 8 && b[0] === 137 && b[1] === 80 && b[2] === 78 && b[3] === 71) return 'image/png';
  if (b.length >= 3 && b[0] === 255 && b[1] === 216 && b[2] === 255) return 'image/jpeg';
  if (b.length >= 6 && startsWith(b, 0, 'GIF8')) return 'image/gif';
  if (b.length >= 12 && startsWith(b, 0, 'RIFF') && startsWith(b, 8, 'WEBP')) return 'image/webp';
  if (b.length >= 2 && startsWith(b, 0, 'BM')) return 'image/bmp';
  if (b.length >= 12 && startsWith(b, 4, 'ftypavif')) return 'image/avif';
  return null;
}

const OOXML = 'application/vnd.openxmlformats-officedocument.';
const TYPES: Record<string, string> = {
  pdf: 'application/pdf', txt: 'text/plain', md: 'text/markdown', csv: 'text/csv', json: 'application/json',
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml',
  mp3: 'audio/mpeg', wav: 'audio/wav', mp4: 'video/mp4', webm: 'video/webm', zip: 'application/zip',
  docx: OOXML + 'wordprocessingml.document', xlsx: OOXML + 'spreadsheetml.sheet', pptx: OOXML + 'presentationml.presentation',
};

function extension(name: string): string {
  const m = /\.([^./\\]+)$/.exec(name.trim());
  return m ? m[1].toLowerCase() : '';
}

export function typeByName(name: string): string {
  return TYPES[extension(name)] ?? 'application/octet-stream';
}

const BADGES: [string, string[]][] = [
  ['PDF', ['pdf']], ['DOC', ['doc', 'docx', 'odt', 'rtf']], ['XLS', ['xls', 'xlsx', 'ods', 'csv']], ['PPT', ['ppt', 'pptx', 'odp']],
  ['ZIP', ['zip', '7z', 'rar', 'gz', 'tar']], ['IMG', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp']],
  ['AUD', ['mp3', 'wav', 'ogg', 'm4a', 'flac']], ['VID', ['mp4', 'mov', 'webm', 'mkv', 'avi']], ['TXT', ['txt', 'md']],
];

export function fileBadge(name: string): string {
  const ext = extension(name);
  if (!ext) return 'FILE';
  for (const [badge, exts] of BADGES) if (exts.includes(ext)) return badge;
  return [...ext].slice(0, 3).join('').toUpperCase();
}

/** Types that can run script when opened: they are only ever downloaded. */
export function runsScript(type: string): boolean {
  const t = type.toLowerCase().split(';')[0].trim();
  return t === 'image/svg+xml' || t === 'text/html' || t === 'application/xhtml+xml' || t.endsWith('/xml') || t.endsWith('+xml');
}

export type ImportKind = 'oneNote' | 'markdown' | 'html' | 'docx';
const KINDS: Record<string, ImportKind> = { one: 'oneNote', onepkg: 'oneNote', md: 'markdown', markdown: 'markdown', html: 'html', htm: 'html', docx: 'docx' };

export const IMPORT_ACCEPT: Record<ImportKind, string> = {
  oneNote: '.one,.onepkg',
  markdown: '.md,.markdown,text/markdown',
  html: '.html,.htm,text/html',
  docx: '.docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

export function importKind(name: string): ImportKind | null {
  return KINDS[extension(name)] ?? null;
}

/** A cabinet archive: a whole OneNote notebook package. */
export function isOneNotePackage(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 77 && bytes[1] === 83 && bytes[2] === 67 && bytes[3] === 70;
}

// eslint-disable-next-line no-control-regex
const UNSAFE_NAME = /[\\/:*?"<>|\u0000-\u001f]+/g;
const MAX_NAME_CHARS = 120;

export type ExportFormat = 'md' | 'html' | 'docx';

export function exportFileName(title: string, format: ExportFormat, isSection: boolean, fallback = 'Untitled'): string {
  // Cut by code points, so a surrogate pair is never split.
  const base = [...title.replace(UNSAFE_NAME, '_').trim()].slice(0, MAX_NAME_CHARS).join('').trim() || fallback;
  return `${base}.${format === 'md' && isSection ? 'zip' : format}`;
}

export function formatBytes(n: number, locale?: string): string {
  const fmt = (v: number, digits: number) => new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(v);
  if (n < 1000) return `${fmt(n, 0)} B`;
  if (n < 1_000_000) return `${fmt(Math.round(n / 1000), 0)} KB`;
  if (n < 1e9) return `${fmt(n / 1e6, 1)} MB`;
  return `${fmt(n / 1e9, 1)} GB`;
}

export interface Fitted {
  width: number;
  height: number;
  scaled: boolean;
}

export function fitPicture(w: number, h: number, max = MAX_PICTURE_PX): Fitted {
  if (w <= max && h <= max) return { width: w, height: h, scaled: false };
  const f = max / Math.max(w, h);
  return { width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)), scaled: true };
}

export function displaySize(w: number, h: number): { width: number; height: number } {
  let width = w * PT_PER_PX, height = h * PT_PER_PX;
  if (width > MAX_PICTURE_PT) {
    height = (height * MAX_PICTURE_PT) / width;
    width = MAX_PICTURE_PT;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

/** The pixel size a picture's header claims, or null when the header is missing or cut short. */
export function headerSize(b: Uint8Array): { width: number; height: number } | null {
  const type = sniffImage(b);
  const u16 = (i: number, le = false) => (le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]);
  const u32 = (i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  const u32le = (i: number) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
  switch (type) {
    case 'image/png':
      return b.length >= 24 && startsWith(b, 12, 'IHDR') ? { width: u32(16), height: u32(20) } : null;
    case 'image/gif':
      return b.length >= 10 ? { width: u16(6, true), height: u16(8, true) } : null;
    case 'image/bmp':
      return b.length >= 26 ? { width: Math.abs(u32le(18) | 0), height: Math.abs(u32le(22) | 0) } : null;
    case 'image/jpeg': {
      let i = 2;
      while (i + 9 < b.length) {
        if (b[i] !== 0xff) return null;
        const marker = b[i + 1];
        if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { i += 2; continue; }
        const len = u16(i + 2);
        const sof = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
        if (sof) return { width: u16(i + 7), height: u16(i + 5) };
        if (len < 2) return null;
        i += 2 + len;
      }
      return null;
    }
    case 'image/webp': {
      if (b.length < 30) return null;
      if (startsWith(b, 12, 'VP8X')) return { width: 1 + (b[24] | (b[25] << 8) | (b[26] << 16)), height: 1 + (b[27] | (b[28] << 8) | (b[29] << 16)) };
      if (startsWith(b, 12, 'VP8L')) {
        const bits = u32le(21);
        return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
      }
      if (startsWith(b, 12, 'VP8 ')) return { width: u16(26, true) & 0x3fff, height: u16(28, true) & 0x3fff };
      return null;
    }
    default:
      // AVIF's size sits deep in its boxes; the decoder's own answer is checked instead.
      return null;
  }
}

/** Whether a claimed size is one the decoder may be asked to handle. */
export function decodableSize(s: { width: number; height: number }): boolean {
  return s.width > 0 && s.height > 0 && s.width <= MAX_DECODE_SIDE && s.height <= MAX_DECODE_SIDE && s.width * s.height <= MAX_DECODE_PIXELS;
}

export interface PreparedPicture {
  bytes: Uint8Array;
  width: number;
  height: number;
  downscaled: boolean;
}

/** Decodes a picture (header checked first) and scales one larger than 4096 px down; null when it cannot. */
export async function preparePicture(bytes: Uint8Array, type: string): Promise<PreparedPicture | null> {
  const claimed = headerSize(bytes);
  if (claimed ? !decodableSize(claimed) : type !== 'image/avif') return null;
  if (typeof createImageBitmap !== 'function') return null;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
  } catch {
    return null;
  }
  try {
    const { width, height } = bitmap;
    if (!decodableSize({ width, height })) return null;
    const fit = fitPicture(width, height);
    if (!fit.scaled) return { bytes, width, height, downscaled: false };
    const canvas = document.createElement('canvas');
    canvas.width = fit.width;
    canvas.height = fit.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, fit.width, fit.height);
    const outType = type === 'image/jpeg' ? 'image/jpeg' : 'image/png';
    const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, outType, PICTURE_QUALITY));
    if (!blob) return null;
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width: fit.width, height: fit.height, downscaled: true };
  } finally {
    bitmap.close();
  }
}

type BlobReader = (notebook: string, blobId: string) => Promise<Uint8Array | null | undefined>;

/** Object URLs of stored blobs by notebook and blob id, with one read per key at a time. */
export class BlobUrlCache {
  private urls = new Map<string, string>();
  private reads = new Map<string, Promise<string | null>>();

  constructor(private readonly read: BlobReader) {}

  private static key(notebook: string, blobId: string): string {
    return notebook + '\u0000' + blobId;
  }

  remember(notebook: string, blobId: string, bytes: Uint8Array, type?: string): string {
    const key = BlobUrlCache.key(notebook, blobId);
    const have = this.urls.get(key);
    if (have) return have;
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: type ?? sniffImage(bytes) ?? 'application/octet-stream' }));
    this.urls.set(key, url);
    return url;
  }

  cached(notebook: string, blobId: string): string | null {
    return this.urls.get(BlobUrlCache.key(notebook, blobId)) ?? null;
  }

  url(notebook: string, blobId: string): Promise<string | null> {
    const key = BlobUrlCache.key(notebook, blobId);
    const have = this.urls.get(key);
    if (have) return Promise.resolve(have);
    let pending = this.reads.get(key);
    if (!pending) {
      pending = this.read(notebook, blobId)
        .then((bytes) => (bytes ? this.remember(notebook, blobId, bytes) : null))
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
