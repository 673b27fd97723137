import { Locales, localeTagOf, type Catalog, type CatalogLoader, type Params } from './catalog';
import kitEn from './catalogs/kit/en.json';
import kitDe from './catalogs/kit/de.json';
import notesEn from './catalogs/notes/en.json';
import notesDe from './catalogs/notes/de.json';

function storage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export const locales = new Locales({
  storage,
  root: () => (typeof document === 'undefined' ? undefined : document.documentElement),
  noCatalog: () => (globalThis as { __velkoraNoCatalog?: unknown }).__velkoraNoCatalog,
  console,
});

// The 22 other languages of each group, one module each, loaded on first use.
function lazyOf(modules: Record<string, () => Promise<unknown>>): Record<string, CatalogLoader> {
  const out: Record<string, CatalogLoader> = {};
  for (const [path, load] of Object.entries(modules)) {
    out[path.replace(/^.*\/([a-z]+)\.json$/, '$1')] = load as CatalogLoader;
  }
  return out;
}

function preferredLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language];
}

locales.register({ en: kitEn as Catalog, de: kitDe as Catalog }, lazyOf(import.meta.glob(['./catalogs/kit/*.json', '!./catalogs/kit/en.json', '!./catalogs/kit/de.json'])));
locales.setLocale(locales.storedLocale(preferredLanguages()), { persist: false });
locales.register({ en: notesEn as Catalog, de: notesDe as Catalog }, lazyOf(import.meta.glob(['./catalogs/notes/*.json', '!./catalogs/notes/en.json', '!./catalogs/notes/de.json'])));

export const translate = (key: string, params?: Params): string => locales.translate(key, params);
export const currentLocale = (): string => locales.current();
export const localeReady = (): boolean => locales.ready();
export const subscribeLocale = (listener: () => void): (() => void) => locales.subscribe(listener);
export const setLocale = (id: string, options?: { persist?: boolean }): Promise<void> => locales.setLocale(id, options);
export const hasCatalog = (id: string): boolean => locales.hasCatalog(id);
export const registerCatalogs = (builtIn: Record<string, Catalog>, lazy?: Record<string, CatalogLoader>): void =>
  locales.register(builtIn, lazy);

export function localeTag(id: string = locales.current()): string {
  return localeTagOf(id);
}

export function formatNumber(n: number, options?: Intl.NumberFormatOptions, id?: string): string {
  return new Intl.NumberFormat(localeTag(id), options).format(n);
}

export function formatDate(date: Date | number, options?: Intl.DateTimeFormatOptions, id?: string): string {
  return new Intl.DateTimeFormat(localeTag(id), options).format(date);
}

/** "14:05" today, "3 Mar 14:05" on another day. */
export function shortTimestamp(time: Date | number, now: Date | number = Date.now(), id?: string): string {
  const t = new Date(time);
  const n = new Date(now);
  const hm = formatDate(t, { hour: '2-digit', minute: '2-digit' }, id);
  const sameDay = t.getFullYear() === n.getFullYear() && t.getMonth() === n.getMonth() && t.getDate() === n.getDate();
  return sameDay ? hm : `${formatDate(t, { day: 'numeric', month: 'short' }, id)} ${hm}`;
}
