// Holds every catalog to the same rules: all 24 languages with English's
// keys, each plural with exactly its language's categories, English's
// placeholders in each translation, and every key the sources name in English.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGES, PLURAL_CATEGORIES, languageById } from '../../src/i18n/languages';

const DIR = resolve(import.meta.dirname, '../../src/i18n/catalogs');
const GROUPS = ['kit', 'notes'];
const CATEGORIES = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);

function load(group: string, id: string): Record<string, string> {
  return JSON.parse(readFileSync(join(DIR, group, `${id}.json`), 'utf8'));
}

/** Base key → categories, for keys ending in a plural category. */
function plurals(cat: Record<string, string>): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  for (const k of Object.keys(cat)) {
    const i = k.lastIndexOf('.');
    const last = k.slice(i + 1);
    if (!CATEGORIES.has(last)) continue;
    const base = k.slice(0, i);
    if (!out.has(base)) out.set(base, new Set());
    out.get(base)!.add(last);
  }
  return out;
}

const placeholders = (t: string) => [...t.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe.each(GROUPS)('the %s catalogs', (group) => {
  const en = load(group, 'en');
  const enPlurals = plurals(en);
  const enPlain = Object.keys(en).filter((k) => ![...enPlurals.keys()].some((b) => k.startsWith(b + '.') && CATEGORIES.has(k.slice(b.length + 1))));

  it('exist for exactly the 24 languages', () => {
    expect(readdirSync(join(DIR, group)).sort()).toEqual(LANGUAGES.map((l) => `${l.id}.json`).sort());
  });

  it('English holds "one" and "other" of each plural', () => {
    for (const cats of enPlurals.values()) expect([...cats].sort()).toEqual(['one', 'other']);
  });

  it.each(LANGUAGES.map((l) => l.id))('%s has English\'s keys, its plural categories and English\'s placeholders', (id) => {
    const cat = load(group, id);
    for (const k of enPlain) {
      expect(cat[k], `${id} ${k}`).toBeTypeOf('string');
      expect(placeholders(cat[k]), `${id} ${k}`).toEqual(placeholders(en[k]));
    }
    const mine = plurals(cat);
    expect([...mine.keys()].sort()).toEqual([...enPlurals.keys()].sort());
    for (const [base, cats] of mine) {
      expect([...cats].sort(), `${id} ${base}`).toEqual([...PLURAL_CATEGORIES[id]].sort());
      for (const c of cats) expect(placeholders(cat[`${base}.${c}`]), `${id} ${base}.${c}`).toEqual(placeholders(en[`${base}.other`]));
    }
    const extra = Object.keys(cat).filter((k) => !(k in en) && !mine.has(k.slice(0, k.lastIndexOf('.'))));
    expect(extra, id).toEqual([]);
  });

  it('translates every language (texts differ from English apart from a few)', () => {
    for (const l of LANGUAGES) {
      if (l.id === 'en') continue;
      const cat = load(group, l.id);
      const same = enPlain.filter((k) => cat[k] === en[k]);
      expect(same.length, `${l.id}: ${same.join(', ')}`).toBeLessThanOrEqual(Math.floor(enPlain.length / 5));
    }
  });
});

it('the plural table agrees with the platform\'s plural rules', () => {
  for (const l of LANGUAGES) {
    const cats = new Intl.PluralRules(languageById(l.id).tag).resolvedOptions().pluralCategories;
    expect([...cats].sort(), l.id).toEqual([...PLURAL_CATEGORIES[l.id]].sort());
  }
});

it('every key the sources name exists in English', () => {
  const en = { ...load('kit', 'en'), ...load('notes', 'en') };
  const families = new Set(Object.keys(en).map((k) => k.split('.')[0]));
  const files: string[] = [];
  const walk = (d: string) => {
    for (const f of readdirSync(d)) {
      const p = join(d, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.tsx?$/.test(f)) files.push(p);
    }
  };
  walk(resolve(import.meta.dirname, '../../src'));
  const missing: string[] = [];
  for (const f of files) {
    for (const m of readFileSync(f, 'utf8').matchAll(/['"`]([a-z][A-Za-z0-9]*(?:\.[A-Za-z0-9]+)+)['"`]/g)) {
      const key = m[1];
      if (!families.has(key.split('.')[0]) || /\.(tsx?|css|json|js|html)$/.test(key)) continue;
      if (!(key in en) && !(`${key}.other` in en)) missing.push(`${f}: ${key}`);
    }
  }
  expect(missing).toEqual([]);
});
