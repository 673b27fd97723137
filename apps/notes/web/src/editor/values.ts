// Checks for values that reach markup or CSS. Page content, tag definitions
// and pastes come from outside, so nothing is drawn unchecked. The colour and
// link rules are the converters' own, so a value kept here is kept there too.

const WS = /^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g;
const trimWs = (s: string) => s.replace(WS, '');

function component(part: string): number | null {
  let p = trimWs(part);
  if (p.startsWith('+')) p = p.slice(1);
  if (!/^[0-9]{1,3}$/.test(p)) return null;
  const v = Number(p);
  return v > 255 ? null : v;
}

/** "#RRGGBB" for "#rgb", "#rrggbb", "rgb(r, g, b)" or "rgba(r, g, b, a)"; else null. */
export function parseColor(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const t = trimWs(text);
  if (!t) return null;
  if (t[0] === '#') {
    const d = trimWs(t.slice(1));
    if (!/^[0-9a-fA-F]*$/.test(d) || (d.length !== 3 && d.length !== 6)) return null;
    const up = d.toUpperCase();
    return '#' + (d.length === 3 ? [...up].map((c) => c + c).join('') : up);
  }
  let rest: string;
  if (t.startsWith('rgb(')) rest = t.slice(4);
  else if (t.startsWith('rgba(')) rest = t.slice(5);
  else return null;
  if (!rest.endsWith(')')) return null;
  rest = rest.slice(0, -1);
  let out = '#';
  for (let i = 0; i < 3; i++) {
    const comma = rest.indexOf(',');
    if (comma < 0 && i < 2) return null;
    const v = component(comma < 0 ? rest : rest.slice(0, comma));
    if (v === null) return null;
    out += v.toString(16).toUpperCase().padStart(2, '0');
    rest = comma < 0 ? '' : rest.slice(comma + 1);
  }
  return out;
}

const isControl = (c: number) => c <= 0x1f || (c >= 0x7f && c <= 0x9f);
const SAFE_PREFIXES = ['http://', 'https://', 'mailto:', 'tel:', 'onenote:', '#'];

/** The href when its start (blanks and controls ignored, case folded) is a safe scheme; else null. */
export function safeHref(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const t = trimWs(text);
  let c = '';
  for (const ch of t) {
    const code = ch.codePointAt(0)!;
    if (/\s/u.test(ch) || isControl(code)) continue;
    c += code >= 65 && code <= 90 ? ch.toLowerCase() : ch;
    if (c.length >= 8) break;
  }
  return SAFE_PREFIXES.some((p) => c.startsWith(p)) ? t : null;
}

/** Blob ids are 64 lower-case hexadecimal digits. */
export function validBlobId(v: unknown): v is string {
  return typeof v === 'string' && /^[0-9a-f]{64}$/.test(v);
}

export function validPageId(v: unknown): v is string {
  return typeof v === 'string' && v.length > 0 && /^[A-Za-z0-9_-]+$/.test(v);
}

/** A picture side in points, or null when it is not a sensible size. */
export function validSize(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) && v >= 1 && v <= 100_000 ? v : null;
}

/** A tag or canvas id as markup can carry it. */
export function validToken(v: unknown): v is string {
  return typeof v === 'string' && v.length > 0 && v.length <= 200 && /^[^\s"'<>&]+$/.test(v);
}
