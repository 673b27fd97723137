import { useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { locales } from './page';
import type { Translate } from './catalog';

const subscribe = (l: () => void) => locales.subscribe(l);

export function useLocale(): string {
  return useSyncExternalStore(subscribe, () => locales.current());
}

export function useT(): Translate {
  const id = useLocale();
  // Re-renders after a late group load too; the function changes only with the language.
  useSyncExternalStore(subscribe, () => locales.revision());
  return useMemo(() => locales.catalog.bind(id), [id]);
}

/**
 * Renders its children once the first language is active. A given locale is
 * activated, without storing it, before the first render and whenever it changes.
 */
export function LocaleProvider({ locale, children }: { locale?: string; children?: ReactNode }) {
  const last = useRef<string | undefined>(undefined);
  if (locale !== undefined && locale !== last.current) {
    last.current = locale;
    if (locale !== locales.current() || !locales.ready()) void locales.setLocale(locale, { persist: false });
  }
  const ready = useSyncExternalStore(subscribe, () => locales.ready());
  useLocale();
  return ready ? <>{children}</> : null;
}
