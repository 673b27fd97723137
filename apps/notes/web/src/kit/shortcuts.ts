import { currentLocale } from '../i18n';

const ALIASES: Record<string, string> = {
  '+': 'plus',
  '=': 'plus',
  '-': 'minus',
  _: 'minus',
  ' ': 'space',
  spacebar: 'space',
  esc: 'escape',
  del: 'delete',
  '}': ']',
  '{': '[',
  '?': '/',
};

const alias = (key: string): string => ALIASES[key] ?? key;

/** The platform test for the ⌘ forms. */
export function isApple(): boolean {
  if (typeof navigator === 'undefined') return false;
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const p = nav.userAgentData?.platform || nav.platform || '';
  return /Mac|iPhone|iPad/.test(p);
}

function chord(mod: boolean, alt: boolean, shift: boolean, key: string): string {
  const shiftPart = shift && key !== 'plus' && key !== '/';
  return `${mod ? 'mod+' : ''}${alt ? 'alt+' : ''}${shiftPart ? 'shift+' : ''}${key}`;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

function eventKey(e: KeyLike): string {
  const code = e.code ?? '';
  let m = /^(?:Digit|Numpad)(\d)$/.exec(code);
  if (m) return m[1];
  if (code === 'BracketRight') return ']';
  if (code === 'BracketLeft') return '[';
  if (code === 'NumpadAdd') return 'plus';
  if (code === 'NumpadSubtract') return 'minus';
  if (code === 'Slash') return '/';
  if (code === 'Backquote') return '`';
  m = /^Key([A-Z])$/.exec(code);
  if (m && e.altKey) return m[1].toLowerCase();
  return alias(e.key.toLowerCase());
}

export function shortcutOfEvent(e: KeyLike): string {
  return chord(e.ctrlKey || e.metaKey, e.altKey, e.shiftKey, eventKey(e));
}

function splitChord(text: string): string[] {
  const t = text.trim().toLowerCase();
  // A chord ending in "+" names the plus key itself ("Mod++", "+").
  const plusKey = t === '+' || t.endsWith('++');
  const body = plusKey ? t.slice(0, t === '+' ? 0 : -2) : t;
  const parts = body.split('+').map((p) => p.trim()).filter((p) => p !== '');
  if (plusKey) parts.push('plus');
  return parts;
}

export function normalizeShortcut(text: string): string {
  let mod = false;
  let alt = false;
  let shift = false;
  let key = '';
  for (const p of splitChord(text)) {
    if (p === 'mod' || p === 'ctrl' || p === 'cmd' || p === 'meta' || p === 'control') mod = true;
    else if (p === 'alt' || p === 'option') alt = true;
    else if (p === 'shift') shift = true;
    else key = alias(p);
  }
  return chord(mod, alt, shift, key);
}

const NAMED: Record<string, string> = {
  control: 'ctrl',
  del: 'delete',
  return: 'enter',
  escape: 'esc',
  ins: 'insert',
  pgup: 'pageup',
  pgdn: 'pagedown',
};
const ENGLISH: Record<string, string> = {
  ctrl: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  delete: 'Delete',
  enter: 'Enter',
  esc: 'Esc',
  tab: 'Tab',
  space: 'Space',
  backspace: 'Backspace',
  insert: 'Insert',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pagedown: 'PageDown',
};
const ARROWS: Record<string, string> = { arrowleft: '←', arrowright: '→', arrowup: '↑', arrowdown: '↓', left: '←', right: '→', up: '↑', down: '↓' };
const LOCAL: Record<string, Record<string, string>> = {
  de: { ctrl: 'Strg', shift: 'Umschalt', delete: 'Entf', enter: 'Eingabe', space: 'Leertaste', backspace: 'Rücktaste', insert: 'Einfg', home: 'Pos1', end: 'Ende', pageup: 'Bild-auf', pagedown: 'Bild-ab' },
  fr: { shift: 'Maj', delete: 'Suppr', enter: 'Entrée', esc: 'Échap', space: 'Espace', backspace: 'Retour arrière', insert: 'Inser', home: 'Origine', end: 'Fin', pageup: 'Pg.Préc', pagedown: 'Pg.Suiv' },
  es: { shift: 'Mayús', delete: 'Supr', enter: 'Entrar', space: 'Barra espaciadora', backspace: 'Retroceso', home: 'Inicio', end: 'Fin', pageup: 'Re Pág', pagedown: 'Av Pág' },
  it: { shift: 'Maiusc', delete: 'Canc', enter: 'Invio', space: 'Barra spaziatrice', insert: 'Ins', end: 'Fine', pageup: 'PagSu', pagedown: 'PagGiù' },
  sv: { shift: 'Skift' },
  da: { shift: 'Skift' },
  fi: { shift: 'Vaihto' },
};

export function formatShortcut(text: string, apple: boolean = isApple(), language: string = currentLocale()): string {
  const names = LOCAL[language] ?? {};
  return splitChord(text)
    .map((raw) => {
      const p = NAMED[raw] ?? raw;
      if (p === 'mod' || p === 'cmd' || p === 'meta') return apple ? '⌘' : (names.ctrl ?? 'Ctrl');
      if (p === 'alt' || p === 'option') return apple ? '⌥' : (names.alt ?? 'Alt');
      if (p in ENGLISH) return names[p] ?? ENGLISH[p];
      if (p === 'plus') return '+';
      if (p === 'minus') return '-';
      if (p in ARROWS) return ARROWS[p];
      return [...p].length === 1 || /^f\d{1,2}$/.test(p) ? p.toUpperCase() : p;
    })
    .join('+');
}

/** "Label (Ctrl+B)". */
export function withShortcut(label: string, shortcut?: string): string {
  return shortcut ? `${label} (${formatShortcut(shortcut)})` : label;
}

export function shortcutEventInit(text: string): KeyboardEventInit {
  const parts = normalizeShortcut(text).split('+');
  const key = parts.pop() ?? '';
  const mods = new Set(parts);
  let k = key;
  let code: string | undefined;
  if (key === '/') code = 'Slash';
  else if (key === 'plus') [k, code] = ['+', 'Equal'];
  else if (key === 'minus') [k, code] = ['-', 'Minus'];
  else if (key === 'space') [k, code] = [' ', 'Space'];
  else if (key === '[') code = 'BracketLeft';
  else if (key === ']') code = 'BracketRight';
  else if (/^[a-z]$/.test(key)) code = `Key${key.toUpperCase()}`;
  else if (/^\d$/.test(key)) code = `Digit${key}`;
  else if (/^f\d{1,2}$/.test(key)) [k, code] = [key.toUpperCase(), key.toUpperCase()];
  else k = key.charAt(0).toUpperCase() + key.slice(1);
  const shift = mods.has('shift');
  if (shift && [...k].length === 1) k = k.toUpperCase();
  return { key: k, ...(code ? { code } : {}), ctrlKey: mods.has('mod'), altKey: mods.has('alt'), shiftKey: shift, bubbles: true, cancelable: true };
}

/** Sends the chord to the window as a key press; true when a listener handled it. */
export function sendShortcut(text: string): boolean {
  if (typeof window === 'undefined') return false;
  const ev = new KeyboardEvent('keydown', shortcutEventInit(text));
  window.dispatchEvent(ev);
  return ev.defaultPrevented;
}

