import { describe, expect, it, vi } from 'vitest';
import { Locales, MessageCatalog, resolveLocale, languageGroups, type Catalog } from '../../src/i18n/catalog';

function registry(): MessageCatalog {
  const c = new MessageCatalog();
  c.extend({
    en: { 'notes.tasks.count.one': '{count} task', 'notes.tasks.count.other': '{count} tasks', 'a.b': 'Hello {name}', 'only.en': 'English only' },
    pl: { 'notes.tasks.count.one': '{count} zadanie', 'notes.tasks.count.few': '{count} zadania', 'notes.tasks.count.many': '{count} zadań', 'notes.tasks.count.other': '{count} zadania' },
    lv: { 'x.zero': 'zero {count}', 'x.one': 'one {count}', 'x.other': 'other {count}' },
    ga: { 'x.two': 'two {count}', 'x.other': 'other {count}' },
    fr: { 'x.other': 'autres {count}' },
    de: { y: 'plain' },
  });
  return c;
}

describe('MessageCatalog.translate', () => {
  const c = registry();
  it.each([
    ['en', 'notes.tasks.count', { count: 1 }, '1 task'],
    ['en', 'notes.tasks.count', { count: 5 }, '5 tasks'],
    ['pl', 'notes.tasks.count', { count: 5 }, '5 zadań'],
    ['pl', 'notes.tasks.count', { count: 3 }, '3 zadania'],
    ['lv', 'x', { count: 0 }, 'zero 0'],
    ['ga', 'x', { count: 2 }, 'two 2'],
    // the category found ("one") is missing: ".other" serves
    ['fr', 'x', { count: 1 }, 'autres 1'],
    // no ".other" and no bare key in German: English's plural
    ['de', 'notes.tasks.count', { count: 1 }, '1 task'],
    // a count given to a plain message
    ['de', 'y', { count: 2 }, 'plain'],
    ['de', 'only.en', undefined, 'English only'],
    ['xx', 'a.b', { name: 'Ann' }, 'Hello Ann'],
    ['en', 'no.such.key', { name: 'x' }, 'no.such.key'],
    ['en', 'a.b', {}, 'Hello {name}'],
    ['en', 'a.b', undefined, 'Hello {name}'],
  ])('%s %s %j → %s', (lang, key, params, want) => {
    expect(c.translate(lang, key, params as Record<string, unknown> | undefined)).toBe(want);
  });

  it('fills placeholders in one pass and only from own properties', () => {
    expect(c.translate('en', 'a.b', { name: '{name}' })).toBe('Hello {name}');
    expect(c.translate('en', 'notes.tasks.count', { count: 2, name: '{count}' })).toBe('2 tasks');
    const inherited = Object.create({ name: 'proto' }) as Record<string, unknown>;
    expect(c.translate('en', 'a.b', inherited)).toBe('Hello {name}');
    expect(c.translate('en', 'a.b', { toString: 'x' } as Record<string, unknown>)).toBe('Hello {name}');
  });

  it('has looks at one language only, bare key or ".other"', () => {
    expect(c.has('pl', 'notes.tasks.count')).toBe(true);
    expect(c.has('de', 'a.b')).toBe(false);
    expect(c.has('en', 'toString')).toBe(false);
  });

  it('extend replaces a key given again; bind fixes the language', () => {
    const r = registry();
    r.extend({ en: { 'a.b': 'Hi {name}' } });
    expect(r.bind('en')('a.b', { name: 'Bo' })).toBe('Hi Bo');
  });
});

describe('resolveLocale', () => {
  it.each([
    ['pt-BR', 'pt'],
    ['nb-NO', 'en'],
    ['de_AT', 'de'],
    ['  FR-ca ', 'fr'],
    ['', 'en'],
  ])('%s → %s', (input, want) => expect(resolveLocale(input)).toBe(want));
  it('takes the first entry that names a language', () => {
    expect(resolveLocale(['nb-NO', 'sv-SE', 'de'])).toBe('sv');
    expect(resolveLocale([])).toBe('en');
  });
});

describe('languageGroups', () => {
  it('groups by initial, finds by English name without marks, leaves out current', () => {
    const all = languageGroups('en', '');
    expect(all.current?.id).toBe('en');
    expect(all.groups.flatMap((g) => g.languages).length).toBe(23);
    expect(languageGroups('en', 'cestina').groups.flatMap((g) => g.languages.map((l) => l.id))).toEqual(['cs']);
    expect(languageGroups('de', 'german').groups).toEqual([]);
    expect(languageGroups('de', 'german').current?.id).toBe('de');
    expect(languageGroups('en', 'fr').groups.flatMap((g) => g.languages.map((l) => l.id))).toContain('fr');
  });
});

// A loader the test resolves or rejects by hand.
function controllable() {
  const calls: { resolve: (c: Catalog) => void; reject: (e: Error) => void }[] = [];
  const loader = () =>
    new Promise<{ default: Catalog }>((resolve, reject) => calls.push({ resolve: (c) => resolve({ default: c }), reject }));
  return { loader, calls };
}

function page() {
  const store = new Map<string, string>();
  const root = { lang: '', dir: '' } as HTMLElement;
  const log = { info: vi.fn(), warn: vi.fn() };
  const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) } as Storage;
  const l = new Locales({ storage: () => storage, root: () => root, console: log });
  return { l, store, root, log };
}

describe('locale activation', () => {
  it('activates English and German at once, lazy languages after every group has loaded', async () => {
    const { l, root, store } = page();
    const kit = controllable();
    const notes = controllable();
    l.register({ en: { k: 'K' }, de: { k: 'K-de' } }, { fr: kit.loader });
    const first = l.setLocale('fr', { persist: false });
    l.register({ en: { n: 'N' }, de: { n: 'N-de' } }, { fr: notes.loader });
    expect(l.ready()).toBe(false);
    kit.calls[0].resolve({ k: 'K-fr' });
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(notes.calls.length).toBe(1);
    expect(l.current()).toBe('en');
    notes.calls[0].resolve({ n: 'N-fr' });
    await first;
    expect(l.current()).toBe('fr');
    expect(root.lang).toBe('fr');
    expect(l.translate('n')).toBe('N-fr');
    expect(store.has('velkora.locale')).toBe(false);
    await l.setLocale('de');
    expect(l.current()).toBe('de');
    expect(store.get('velkora.locale')).toBe('de');
  });

  it('a late result does not switch away from a language chosen meanwhile', async () => {
    const { l } = page();
    const kit = controllable();
    l.register({ en: {}, de: {} }, { fr: kit.loader });
    const fr = l.setLocale('fr');
    await l.setLocale('de');
    kit.calls[0].resolve({});
    await fr;
    expect(l.current()).toBe('de');
  });

  it('a failed load shows English, warns, and is retried by the next activation', async () => {
    const { l, log } = page();
    const kit = controllable();
    l.register({ en: {}, de: {} }, { fr: kit.loader });
    const fr = l.setLocale('fr');
    kit.calls[0].reject(new Error('offline'));
    await fr;
    expect(l.current()).toBe('en');
    expect(log.warn).toHaveBeenCalledWith('velkora: could not load the French catalogs – showing English', expect.any(Error));
    const again = l.setLocale('fr');
    expect(kit.calls.length).toBe(2);
    kit.calls[1].resolve({});
    await again;
    expect(l.current()).toBe('fr');
  });

  it('a language without a catalog shows English and says so once', async () => {
    const { l, log } = page();
    l.register({ en: {}, de: {} });
    await l.setLocale('sv');
    await l.setLocale('sv');
    expect(l.current()).toBe('en');
    expect(log.info).toHaveBeenCalledTimes(1);
    expect(log.info).toHaveBeenCalledWith('velkora: no Swedish (sv) translation yet – showing English');
  });

  it('a group registered after activation loads the active language and notifies', async () => {
    const { l } = page();
    l.register({ en: {}, de: {} }, { fr: async () => ({ default: { a: 'fr-a' } }) });
    await l.setLocale('fr');
    const seen = vi.fn();
    l.subscribe(seen);
    l.register({ en: { b: 'en-b' } }, { fr: async () => ({ default: { b: 'fr-b' } }) });
    await vi.waitFor(() => expect(seen).toHaveBeenCalled());
    expect(l.translate('b')).toBe('fr-b');
  });

  it('a stored language that is no id is ignored', () => {
    const { l, store } = page();
    store.set('velkora.locale', 'xx');
    expect(l.storedLocale(['pt-BR'])).toBe('pt');
    store.set('velkora.locale', 'fr');
    expect(l.storedLocale(['pt-BR'])).toBe('fr');
  });
});
