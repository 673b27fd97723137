// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { LocaleProvider, useT } from '../../src/i18n';
import { locales } from '../../src/i18n/page';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Title() {
  const t = useT();
  return <span>{t('notes.lock.useHere')}</span>;
}

describe('LocaleProvider', () => {
  afterEach(() => locales.setLocale('en', { persist: false }));

  it('activates a given locale without storing it, and follows a change of it', async () => {
    localStorage.clear();
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<LocaleProvider locale="de"><Title /></LocaleProvider>));
    expect(el.textContent).toBe('Hier verwenden');
    expect(document.documentElement.lang).toBe('de');
    expect(localStorage.getItem('velkora.locale')).toBeNull();
    await act(async () => root.render(<LocaleProvider locale="en"><Title /></LocaleProvider>));
    expect(el.textContent).toBe('Use here');
    await act(async () => root.unmount());
  });

  it('children re-render when the language changes elsewhere', async () => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<LocaleProvider><Title /></LocaleProvider>));
    expect(el.textContent).toBe('Use here');
    await act(async () => locales.setLocale('de'));
    expect(el.textContent).toBe('Hier verwenden');
    expect(localStorage.getItem('velkora.locale')).toBe('de');
    await act(async () => root.unmount());
  });
});
