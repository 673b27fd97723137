import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import './SearchBox.css';

export const SEARCH_DEBOUNCE_MS = 120;
export const SEARCH_LIMIT = 50;

export interface SearchHit {
  notebookId: string;
  docId: string;
  title: string;
  titleRanges: [number, number][];
  snippet: string;
  ranges: [number, number][];
}

export interface HitPlace {
  notebook: string;
  /** The page's ancestors from the top down to its parent. */
  ancestors: { title: string; kind: 'group' | 'section' | 'page' }[];
}

export interface SearchController {
  search(query: string, notebook?: string, limit?: number): Promise<unknown[]>;
  openHit(hit: SearchHit, query: string): Promise<void>;
  currentNotebook: string | null;
  locate(hit: SearchHit): HitPlace | null;
}

export interface SearchBoxProps {
  controller: SearchController;
  onActive?: (active: boolean) => void;
  onNavigate?: () => void;
  /** The key that focuses the field, in the platform's notation. */
  shortcut?: string;
}

/** The text with its ranges marked; a range starting inside an earlier kept one is skipped. */
export function highlightRanges(text: string, ranges: readonly (readonly [number, number])[]): ReactNode[] {
  const sorted = [...ranges].filter((r) => Array.isArray(r) && r.length === 2).sort((a, b) => a[0] - b[0]);
  const out: ReactNode[] = [];
  let at = 0;
  for (const [s0, e0] of sorted) {
    const s = Math.max(0, Math.min(s0, text.length)), e = Math.max(s, Math.min(e0, text.length));
    if (s < at || e <= s) continue;
    if (s > at) out.push(text.slice(at, s));
    out.push(<mark key={s}>{text.slice(s, e)}</mark>);
    at = e;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

const isHit = (v: unknown): v is SearchHit => !!v && typeof v === 'object' && typeof (v as SearchHit).docId === 'string';

export function SearchBox({ controller, onActive, onNavigate, shortcut = 'Ctrl+E' }: SearchBoxProps) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState<'all' | 'notebook'>('all');
  const [results, setResults] = useState<SearchHit[] | null>(null);
  const [active, setActive] = useState(0);
  const latest = useRef(0);
  const notebook = controller.currentNotebook;

  useEffect(() => {
    onActive?.(query.trim() !== '');
    const ticket = ++latest.current;
    if (!query.trim()) {
      setResults(null);
      return;
    }
    const timer = setTimeout(() => {
      void controller.search(query, scope === 'notebook' ? (notebook ?? undefined) : undefined, SEARCH_LIMIT).then((hits) => {
        // Only the latest search is shown.
        if (ticket !== latest.current) return;
        setResults(hits.filter(isHit));
        setActive(0);
      });
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, scope, notebook]);

  const open = async (hit: SearchHit | undefined) => {
    if (!hit) return;
    await controller.openHit(hit, query.trim());
    onNavigate?.();
  };

  const place = useMemo(() => (hit: SearchHit) => {
    const p = controller.locate(hit);
    if (!p) return '';
    return [p.notebook, ...p.ancestors.map((a) => a.title || t(a.kind === 'page' ? 'notes.untitled' : 'notes.untitledSection'))].join(' › ');
  }, [controller, t]);

  return (
    <div className="notes-search" data-testid="search">
      <div className="notes-search-row">
        <input
          id="notes-search"
          className="notes-search-input"
          role="searchbox"
          type="search"
          value={query}
          placeholder={t('notes.search.placeholder', { key: shortcut })}
          aria-label={t('notes.search.label')}
          aria-controls={results ? 'notes-search-results' : undefined}
          data-testid="search-input"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              const n = results?.length ?? 0;
              if (n) setActive((a) => Math.max(0, Math.min(n - 1, a + (e.key === 'ArrowDown' ? 1 : -1))));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              void open(results?.[active]);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setQuery('');
            }
          }}
        />
        <select
          className="notes-search-scope"
          aria-label={t('notes.search.scope')}
          data-testid="search-scope"
          value={scope}
          onChange={(e) => setScope(e.target.value === 'notebook' ? 'notebook' : 'all')}
        >
          <option value="notebook">{t('notes.search.thisNotebook')}</option>
          <option value="all">{t('notes.search.allNotebooks')}</option>
        </select>
      </div>
      {results && (
        <div className="notes-search-results" data-testid="search-results">
          <div className="notes-search-count" aria-live="polite" data-testid="search-count">
            {results.length ? t('notes.search.results', { count: results.length }) : t('notes.search.none')}
          </div>
          <ul id="notes-search-results" role="listbox" aria-label={t('notes.search.label')}>
            {results.map((hit, i) => (
              <li
                key={`${hit.notebookId}/${hit.docId}`}
                role="option"
                aria-selected={i === active}
                className={i === active ? 'notes-search-hit active' : 'notes-search-hit'}
                data-testid="search-hit"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => void open(hit)}
              >
                <div className="notes-search-title">{hit.title ? highlightRanges(hit.title, hit.titleRanges ?? []) : t('notes.untitled')}</div>
                <div className="notes-search-place">{place(hit)}</div>
                <div className="notes-search-snippet">{highlightRanges(hit.snippet ?? '', hit.ranges ?? [])}</div>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
