export type ColourValue = { kind: 'auto' } | { kind: 'rgb'; value: string } | { kind: 'theme'; value: { slot: ThemeSlot; tint: number } };

export type ThemeSlot =
  | 'light1' | 'dark1' | 'light2' | 'dark2'
  | 'accent1' | 'accent2' | 'accent3' | 'accent4' | 'accent5' | 'accent6'
  | 'hyperlink' | 'followedHyperlink';

export type ColourTheme = Partial<Record<ThemeSlot, string>>;

export const DEFAULT_THEME: Record<ThemeSlot, string> = {
  light1: 'FFFFFF', dark1: '000000', light2: 'E7E6E6', dark2: '44546A',
  accent1: '4472C4', accent2: 'ED7D31', accent3: 'A5A5A5', accent4: 'FFC000', accent5: '5B9BD5', accent6: '70AD47',
  hyperlink: '0563C1', followedHyperlink: '954F72',
};

export const THEME_GRID_SLOTS: ThemeSlot[] = ['light1', 'dark1', 'light2', 'dark2', 'accent1', 'accent2', 'accent3', 'accent4', 'accent5', 'accent6'];
export const THEME_GRID_TINTS = [0, 0.8, 0.6, 0.4, -0.25, -0.5];
export const STANDARD_COLOURS = ['C00000', 'FF0000', 'FFC000', 'FFFF00', '92D050', '00B050', '00B0F0', '0070C0', '002060', '7030A0'];

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

function toHsl(hex: string): [number, number, number] {
  const n = parseInt(hex, 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h / 6, s, l];
}

function fromHsl(h: number, s: number, l: number): string {
  const hue = (p: number, q: number, t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  let rgb: number[];
  if (s === 0) rgb = [l, l, l];
  else {
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    rgb = [hue(p, q, h + 1 / 3), hue(p, q, h), hue(p, q, h - 1 / 3)];
  }
  return rgb.map((v) => Math.round(v * 255).toString(16).padStart(2, '0')).join('').toUpperCase();
}

/** Lightens (tint > 0) or darkens (tint < 0) in HSL. */
export function applyTint(hex: string, tint: number): string {
  const clean = hex.replace(/^#/, '');
  const [h, s, l] = toHsl(clean);
  const nl = clamp01(tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint);
  return fromHsl(h, s, nl);
}

export function resolveColour(value: ColourValue, theme: ColourTheme = DEFAULT_THEME): string | null {
  if (value.kind === 'auto') return null;
  if (value.kind === 'rgb') return `#${value.value}`;
  const base = theme[value.value.slot] ?? DEFAULT_THEME[value.value.slot];
  return `#${applyTint(base, value.value.tint)}`;
}

/** Six hex digits with or without "#", upper-cased; null otherwise. */
export function parseHex(text: string): string | null {
  const t = text.trim().replace(/^#/, '');
  return /^[0-9a-fA-F]{6}$/.test(t) ? t.toUpperCase() : null;
}
