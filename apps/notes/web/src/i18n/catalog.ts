import { FALLBACK_LANGUAGE, LANGUAGES, isLanguageId, languageById } from './languages';

export type Catalog = Record<string, string>;
export type Params = Record<string, unknown>;
export type CatalogLoader = () => Promise<{ default: Catalog }>;
export type Translate = (key: string, params?: Params) => string;

const PLACEHOLDER = /\{(\w+)\}/g;

function own(params: Params, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(params, name);
}

/** Fills {name} placeholders in one pass: a filled value is never scanned again. */
export function fillPlaceholders(text: string, params: Params): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => (own(params, name) ? String(params[name]) : whole));
}

export class MessageCatalog {
  private readonly catalogs = new Map<string, Catalog>();
  private readonly rules = new Map<string, Intl.PluralRules>();

  constructor(readonly fallback: string = FALLBACK_LANGUAGE) {}

  extend(map: Record<string, Catalog>): void {
    for (const [lang, cat] of Object.entries(map)) {
      const into = this.catalogs.get(lang);
      if (into) Object.assign(into, cat);
      else this.catalogs.set(lang, { ...cat });
    }
  }

  has(language: string, key: string): boolean {
    const cat = this.catalogs.get(language);
    return !!cat && (own(cat, key) || own(cat, key + '.other'));
  }

  translate(language: string, key: string, params?: Params): string {
    const text = this.find(language, key, params) ?? this.find(this.fallback, key, params);
    if (text === undefined) return key;
    return params ? fillPlaceholders(text, params) : text;
  }

  bind(language: string): Translate {
    return (key, params) => this.translate(language, key, params);
  }

  private find(language: string, key: string, params?: Params): string | undefined {
    const cat = this.catalogs.get(language);
    if (!cat) return undefined;
    const count = params && own(params, 'count') ? params.count : undefined;
    if (typeof count === 'number') {
      const form = key + '.' + this.pluralRules(language).select(count);
      if (own(cat, form)) return cat[form];
      if (own(cat, key + '.other')) return cat[key + '.other'];
    }
    return own(cat, key) ? cat[key] : undefined;
  }

  private pluralRules(language: string): Intl.PluralRules {
    let r = this.rules.get(language);
    if (!r) {
      r = new Intl.PluralRules(languageById(language).tag);
      this.rules.set(language, r);
    }
    return r;
  }
}

interface Group {
  loaded: Set<string>;
  lazy: Map<string, CatalogLoader>;
  loading: Map<string, Promise<void>>;
}

type Listener = () => void;

/** The page's one registry and its active language. */
export class Locales {
  readonly catalog = new MessageCatalog();
  private readonly groups: Group[] = [];
  private requested: string = FALLBACK_LANGUAGE;
  private active: string = FALLBACK_LANGUAGE;
  private first = true;
  private readonly listeners = new Set<Listener>();
  private readonly toldMissing = new Set<string>();
  private rev = 0;

  constructor(
    private readonly env: {
      storage?: () => Storage | undefined;
      root?: () => HTMLElement | undefined;
      noCatalog?: () => unknown;
      console?: Pick<Console, 'info' | 'warn'>;
    } = {},
  ) {}

  current(): string {
    return this.active;
  }

  ready(): boolean {
    return !this.first;
  }

  /** Goes up with every notification: a language change or a late group load. */
  revision(): number {
    return this.rev;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  translate(key: string, params?: Params): string {
    return this.catalog.translate(this.active, key, params);
  }

  register(builtIn: Record<string, Catalog>, lazy: Record<string, CatalogLoader> = {}): void {
    this.catalog.extend(builtIn);
    const group: Group = { loaded: new Set(Object.keys(builtIn)), lazy: new Map(Object.entries(lazy)), loading: new Map() };
    this.groups.push(group);
    if (this.first) return;
    const id = this.active;
    if (!group.loaded.has(id) && group.lazy.has(id)) {
      this.loadInto(group, id).then(
        () => this.notify(),
        () => {},
      );
    }
  }

  hasCatalog(id: string): boolean {
    if (id === FALLBACK_LANGUAGE) return true;
    const none = this.env.noCatalog?.();
    if (Array.isArray(none) && none.includes(id)) return false;
    return this.groups.some((g) => g.loaded.has(id) || g.lazy.has(id));
  }

  /** Stores (unless persist is false) and activates a language. */
  setLocale(id: string, { persist = true }: { persist?: boolean } = {}): Promise<void> {
    if (persist) {
      try {
        this.env.storage?.()?.setItem(STORAGE_KEY, id);
      } catch {
        // the choice then lasts for this page only
      }
    }
    this.requested = id;
    return this.activate(id);
  }

  /** The language stored or preferred, activated without storing it. */
  storedLocale(preferred: readonly string[]): string {
    let stored: string | null = null;
    try {
      stored = this.env.storage?.()?.getItem(STORAGE_KEY) ?? null;
    } catch {
      stored = null;
    }
    return isLanguageId(stored) ? stored : resolveLocale(preferred);
  }

  activate(id: string): Promise<void> {
    let target = id;
    if (!this.hasCatalog(id)) {
      target = FALLBACK_LANGUAGE;
      if (!this.toldMissing.has(id)) {
        this.toldMissing.add(id);
        this.env.console?.info(`velkora: no ${languageById(id).english} (${id}) translation yet – showing English`);
      }
    }
    const pending = () => this.groups.filter((g) => !g.loaded.has(target) && g.lazy.has(target));
    if (pending().length === 0) {
      this.switchTo(target);
      return Promise.resolve();
    }
    const run = async () => {
      for (let todo = pending(); todo.length; todo = pending()) {
        await Promise.all(todo.map((g) => this.loadInto(g, target)));
      }
    };
    return run().then(
      () => {
        if (this.requested === id) this.switchTo(target);
      },
      (err) => {
        this.env.console?.warn(`velkora: could not load the ${languageById(target).english} catalogs – showing English`, err);
        if (this.requested === id) this.switchTo(FALLBACK_LANGUAGE);
      },
    );
  }

  private loadInto(group: Group, id: string): Promise<void> {
    let p = group.loading.get(id);
    if (!p) {
      const loader = group.lazy.get(id)!;
      p = loader().then(
        (mod) => {
          this.catalog.extend({ [id]: mod.default });
          group.loaded.add(id);
          group.loading.delete(id);
        },
        (err) => {
          group.loading.delete(id);
          throw err;
        },
      );
      group.loading.set(id, p);
    }
    return p;
  }

  private switchTo(id: string): void {
    const changed = id !== this.active || this.first;
    this.active = id;
    this.first = false;
    const root = this.env.root?.();
    if (root) {
      root.lang = id;
      root.dir = 'ltr';
    }
    if (changed) this.notify();
  }

  private notify(): void {
    this.rev++;
    for (const l of [...this.listeners]) l();
  }
}

export const STORAGE_KEY = 'velkora.locale';

/** The first entry naming one of the languages, by its primary subtag; else English. */
export function resolveLocale(input: string | readonly string[]): string {
  const list = typeof input === 'string' ? [input] : input;
  for (const entry of list) {
    if (typeof entry !== 'string') continue;
    const primary = entry.trim().toLowerCase().split(/[-_]/)[0];
    if (isLanguageId(primary)) return primary;
  }
  return FALLBACK_LANGUAGE;
}

export function localeTagOf(id: string): string {
  return languageById(id).tag;
}

function normalise(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export interface LanguageGroups {
  current: (typeof LANGUAGES)[number] | null;
  groups: { initial: string; languages: (typeof LANGUAGES)[number][] }[];
}

/** The language picker's data: matching languages other than current, by initial. */
export function languageGroups(current: string, query: string): LanguageGroups {
  const q = normalise(query.trim());
  const matches = (l: (typeof LANGUAGES)[number]) =>
    q === '' || normalise(l.label).includes(q) || normalise(l.english).includes(q) || l.id === q;
  const collator = new Intl.Collator('en');
  const others = LANGUAGES.filter((l) => l.id !== current && matches(l)).sort((a, b) => collator.compare(a.label, b.label));
  const groups: LanguageGroups['groups'] = [];
  for (const l of others) {
    const initial = normalise(l.label).charAt(0).toUpperCase();
    const last = groups[groups.length - 1];
    if (last && last.initial === initial) last.languages.push(l);
    else groups.push({ initial, languages: [l] });
  }
  const cur = LANGUAGES.find((l) => l.id === current);
  return { current: cur && matches(cur) ? cur : null, groups };
}
