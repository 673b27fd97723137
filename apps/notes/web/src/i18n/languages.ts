export interface Language {
  id: string;
  label: string;
  english: string;
  tag: string;
}

export const LANGUAGES: readonly Language[] = [
  { id: 'bg', label: 'Български', english: 'Bulgarian', tag: 'bg-BG' },
  { id: 'cs', label: 'Čeština', english: 'Czech', tag: 'cs-CZ' },
  { id: 'da', label: 'Dansk', english: 'Danish', tag: 'da-DK' },
  { id: 'de', label: 'Deutsch', english: 'German', tag: 'de-DE' },
  { id: 'el', label: 'Ελληνικά', english: 'Greek', tag: 'el-GR' },
  { id: 'en', label: 'English', english: 'English', tag: 'en-US' },
  { id: 'es', label: 'Español', english: 'Spanish', tag: 'es-ES' },
  { id: 'et', label: 'Eesti', english: 'Estonian', tag: 'et-EE' },
  { id: 'fi', label: 'Suomi', english: 'Finnish', tag: 'fi-FI' },
  { id: 'fr', label: 'Français', english: 'French', tag: 'fr-FR' },
  { id: 'ga', label: 'Gaeilge', english: 'Irish', tag: 'ga-IE' },
  { id: 'hr', label: 'Hrvatski', english: 'Croatian', tag: 'hr-HR' },
  { id: 'hu', label: 'Magyar', english: 'Hungarian', tag: 'hu-HU' },
  { id: 'it', label: 'Italiano', english: 'Italian', tag: 'it-IT' },
  { id: 'lt', label: 'Lietuvių', english: 'Lithuanian', tag: 'lt-LT' },
  { id: 'lv', label: 'Latviešu', english: 'Latvian', tag: 'lv-LV' },
  { id: 'mt', label: 'Malti', english: 'Maltese', tag: 'mt-MT' },
  { id: 'nl', label: 'Nederlands', english: 'Dutch', tag: 'nl-NL' },
  { id: 'pl', label: 'Polski', english: 'Polish', tag: 'pl-PL' },
  { id: 'pt', label: 'Português', english: 'Portuguese', tag: 'pt-PT' },
  { id: 'ro', label: 'Română', english: 'Romanian', tag: 'ro-RO' },
  { id: 'sk', label: 'Slovenčina', english: 'Slovak', tag: 'sk-SK' },
  { id: 'sl', label: 'Slovenščina', english: 'Slovenian', tag: 'sl-SI' },
  { id: 'sv', label: 'Svenska', english: 'Swedish', tag: 'sv-SE' },
];

export const FALLBACK_LANGUAGE = 'en';

const byId = new Map(LANGUAGES.map((l) => [l.id, l]));

export function isLanguageId(id: unknown): id is string {
  return typeof id === 'string' && byId.has(id);
}

export function languageById(id: string): Language {
  return byId.get(id) ?? byId.get(FALLBACK_LANGUAGE)!;
}

/** The plural categories each language's catalog holds, as its rules have them. */
export const PLURAL_CATEGORIES: Readonly<Record<string, readonly string[]>> = (() => {
  const table: [string[], string[]][] = [
    [['one', 'other'], ['bg', 'da', 'de', 'el', 'en', 'et', 'fi', 'hu', 'nl', 'sv']],
    [['one', 'many', 'other'], ['es', 'fr', 'it', 'pt']],
    [['one', 'few', 'other'], ['hr', 'ro']],
    [['one', 'few', 'many', 'other'], ['cs', 'lt', 'pl', 'sk']],
    [['zero', 'one', 'other'], ['lv']],
    [['one', 'two', 'few', 'other'], ['sl']],
    [['one', 'two', 'few', 'many', 'other'], ['ga', 'mt']],
  ];
  const out: Record<string, readonly string[]> = {};
  for (const [cats, ids] of table) for (const id of ids) out[id] = cats;
  return out;
})();
