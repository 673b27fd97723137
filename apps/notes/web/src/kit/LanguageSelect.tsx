import { useId, useRef, useState } from 'react';
import { hasCatalog, languageGroups, setLocale, useLocale, useT, type Language, type Translate } from '../i18n';

function optionText(t: Translate, l: Language): string {
  return hasCatalog(l.id) ? l.label : t('language.pending', { name: l.label });
}

export function LanguageSelect({ className, compact }: { className?: string; compact?: boolean }) {
  const t = useT();
  const locale = useLocale();
  const id = useId();
  const { current, groups } = languageGroups(locale, '');
  return (
    <span className={`vk-language-select${className ? ` ${className}` : ''}`}>
      {!compact && <label htmlFor={id}>{t('language.label')}</label>}
      <select
        id={id}
        className="vk-select"
        data-testid="language-select"
        aria-label={t('language.label')}
        title={t('language.label')}
        value={locale}
        onChange={(e) => void setLocale(e.target.value)}
      >
        {current && (
          <optgroup label={t('language.current')}>
            <option value={current.id}>{optionText(t, current)}</option>
          </optgroup>
        )}
        {groups.map((g) => (
          <optgroup key={g.initial} label={g.initial}>
            {g.languages.map((l) => (
              <option key={l.id} value={l.id}>
                {optionText(t, l)}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
    </span>
  );
}

export function LanguageList({ onPick }: { onPick?: (id: string) => void }) {
  const t = useT();
  const locale = useLocale();
  const [query, setQuery] = useState('');
  const list = useRef<HTMLDivElement>(null);
  const headId = useId();
  const { current, groups } = languageGroups(locale, query);
  const flat = [...(current ? [current] : []), ...groups.flatMap((g) => g.languages)];
  const tabStop = flat[0]?.id;
  const pick = (lid: string) => {
    void setLocale(lid);
    onPick?.(lid);
  };
  const entries = () => [...(list.current?.querySelectorAll<HTMLElement>('[role=option]') ?? [])];
  const move = (e: React.KeyboardEvent, to: (i: number, n: number) => number) => {
    const all = entries();
    const i = all.indexOf(document.activeElement as HTMLElement);
    e.preventDefault();
    all[to(i, all.length)]?.focus();
  };
  const entry = (l: Language) => (
    <div
      key={l.id}
      role="option"
      className="vk-language-entry"
      aria-selected={l.id === locale}
      data-locale={l.id}
      tabIndex={l.id === tabStop ? 0 : -1}
      onClick={() => pick(l.id)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          pick(l.id);
        } else if (e.key === 'ArrowDown') move(e, (i, n) => Math.min(n - 1, i + 1));
        else if (e.key === 'ArrowUp') move(e, (i) => Math.max(0, i - 1));
        else if (e.key === 'Home') move(e, () => 0);
        else if (e.key === 'End') move(e, (_i, n) => n - 1);
      }}
    >
      <span lang={l.id}>{l.label}</span>
      <span className="vk-muted vk-small">{hasCatalog(l.id) ? l.english : t('language.pending', { name: l.english })}</span>
    </div>
  );
  return (
    <div className="vk-language-list">
      <p>{t('language.optionsText')}</p>
      <input
        className="vk-input"
        type="search"
        placeholder={t('language.search')}
        aria-label={t('language.search')}
        value={query}
        data-testid="language-search"
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            entries()[0]?.focus();
          } else if (e.key === 'Enter') {
            e.preventDefault();
            if (flat[0]) pick(flat[0].id);
          }
        }}
      />
      <div ref={list} role="listbox" aria-label={t('language.label')} className="vk-language-box" data-testid="language-list">
        {flat.length === 0 && <p className="vk-muted">{t('language.none')}</p>}
        {current && (
          <div role="group" aria-labelledby={`${headId}-cur`}>
            <div id={`${headId}-cur`} className="vk-language-head">
              {t('language.current')}
            </div>
            {entry(current)}
          </div>
        )}
        {groups.map((g) => (
          <div role="group" key={g.initial} aria-labelledby={`${headId}-${g.initial}`}>
            <div id={`${headId}-${g.initial}`} className="vk-language-head">
              {g.initial}
            </div>
            {g.languages.map(entry)}
          </div>
        ))}
      </div>
    </div>
  );
}
