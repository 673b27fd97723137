export { LANGUAGES, languageById, PLURAL_CATEGORIES, type Language } from './languages';
export { MessageCatalog, resolveLocale, languageGroups, fillPlaceholders, STORAGE_KEY } from './catalog';
export type { Catalog, CatalogLoader, Params, Translate } from './catalog';
export {
  translate,
  currentLocale,
  localeReady,
  subscribeLocale,
  setLocale,
  hasCatalog,
  registerCatalogs,
  localeTag,
  formatNumber,
  formatDate,
  shortTimestamp,
} from './page';
export { LocaleProvider, useLocale, useT } from './react';
