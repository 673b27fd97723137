import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { BottomSheet } from '../BottomSheet';
import { CompactStripContext, useCompact } from '../compact';
import { KitIcon } from '../KitIcon';
import { LanguageSelect } from '../LanguageSelect';
import { formatShortcut, isApple, sendShortcut } from '../shortcuts';
import { GroupRow, isPlainCommand } from './GroupRow';
import { installLongPress } from './longPress';
import { contextBlocks, prepareTabs, type RibbonGroup, type RibbonTab } from './model';
import { trackVisualViewport } from './viewport';

export const OPEN_BACKSTAGE_EVENT = 'velkora:open-backstage';

export interface BackstageView {
  page: string;
  onPage: (page: string) => void;
  onClose: () => void;
  appName: string;
  documentTitle?: string;
  accent: string;
  compact: boolean;
}

/** What the ribbon needs of the backstage: how to draw it and its entries for the More sheet. */
export interface RibbonBackstage {
  render: (view: BackstageView) => ReactNode;
  onOptions?: () => void;
  onReport?: () => void;
}

export interface RibbonProps {
  tabs: RibbonTab[];
  activeTab?: string;
  onTabChange?: (id: string) => void;
  defaultTab?: string;
  collapsed?: boolean;
  onCollapsedChange?: (collapsed: boolean) => void;
  defaultCollapsed?: boolean;
  appName: string;
  documentTitle?: string;
  rightSlot?: ReactNode;
  backstage?: RibbonBackstage;
  accent?: string;
  globalKeys?: boolean;
  undo?: { canUndo: boolean; canRedo: boolean; onUndo: () => void; onRedo: () => void };
}

/** Asks a mounted ribbon to open its backstage; false when none did. */
export function openBackstage(page = 'home'): boolean {
  if (typeof window === 'undefined') return false;
  const ev = new CustomEvent(OPEN_BACKSTAGE_EVENT, { cancelable: true, detail: page });
  window.dispatchEvent(ev);
  return ev.defaultPrevented;
}

function useControlled<T>(value: T | undefined, initial: T, onChange?: (v: T) => void): [T, (v: T) => void] {
  const [own, setOwn] = useState(initial);
  const current = value !== undefined ? value : own;
  const set = useCallback(
    (v: T) => {
      setOwn(v);
      onChange?.(v);
    },
    [onChange],
  );
  return [current, set];
}

const focusIfThere = (el: Element | null) => {
  if (el instanceof HTMLElement && el.isConnected) el.focus();
};

export function Ribbon(props: RibbonProps) {
  const compact = useCompact();
  const tabs = prepareTabs(props.tabs);
  const [active, setActive] = useControlled(props.activeTab, props.defaultTab ?? tabs[0]?.id ?? '', props.onTabChange);
  const activeTab = tabs.find((t) => t.id === active) ?? tabs[0];
  const [backstagePage, setBackstagePage] = useState<string | null>(null);
  const remembered = useRef<Element | null>(null);
  const temporaryClose = useRef<() => void>(() => {});
  useEffect(() => installLongPress(), []);
  useEffect(() => {
    if (!props.backstage) return;
    const on = (e: Event) => {
      e.preventDefault();
      setBackstagePage((open) => {
        const a = document.activeElement;
        // Entered from the tabs, the element remembered then stays the one to return to.
        if (open === null && !a?.closest('[role=tablist]')) remembered.current = a;
        return String((e as CustomEvent).detail ?? 'home');
      });
      temporaryClose.current();
    };
    window.addEventListener(OPEN_BACKSTAGE_EVENT, on);
    return () => window.removeEventListener(OPEN_BACKSTAGE_EVENT, on);
  }, [props.backstage]);
  const closeBackstage = () => {
    setBackstagePage(null);
    setTimeout(() => {
      const now = document.activeElement;
      if (!now || now === document.body || now.closest('[role=tablist]')) focusIfThere(remembered.current);
      remembered.current = null;
    }, 0);
  };
  const accent = props.accent ?? 'var(--ui-focus)';
  const backstage =
    props.backstage && backstagePage !== null
      ? props.backstage.render({ page: backstagePage, onPage: setBackstagePage, onClose: closeBackstage, appName: props.appName, documentTitle: props.documentTitle, accent, compact })
      : null;
  const shared = { tabs, current: activeTab, setActive, remembered, temporaryClose, accent };
  return (
    <>
      {compact ? <CompactRibbon {...props} {...shared} /> : <DesktopRibbon {...props} {...shared} />}
      {backstage}
    </>
  );
}

interface Shared {
  tabs: RibbonTab[];
  current: RibbonTab | undefined;
  setActive: (id: string) => void;
  remembered: React.MutableRefObject<Element | null>;
  temporaryClose: React.MutableRefObject<() => void>;
  accent: string;
}

/** What every tab button carries: its role, ids, roving tab index and tooltip. */
function tabAttrs(tab: RibbonTab, selected: boolean) {
  return {
    key: tab.id,
    type: 'button' as const,
    role: 'tab',
    'data-tab': tab.id,
    'data-testid': `ribbon-tab-${tab.id}`,
    'aria-selected': selected,
    tabIndex: selected ? 0 : -1,
    title: tab.contextual ? `${tab.contextual.group}: ${tab.label}` : undefined,
  };
}

function DesktopRibbon(props: RibbonProps & Shared) {
  const t = useT();
  const { tabs, current: activeTab, setActive, remembered, accent } = props;
  const [collapsed, setCollapsed] = useControlled(props.collapsed, props.defaultCollapsed ?? false, props.onCollapsedChange);
  const [temporary, setTemporary] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const tabList = useRef<HTMLDivElement>(null);
  props.temporaryClose.current = () => setTemporary(false);
  const toggleCollapsed = useCallback(() => {
    setTemporary(false);
    setCollapsed(!collapsed);
  }, [collapsed, setCollapsed]);
  const focusTab = (id: string) => tabList.current?.querySelector<HTMLElement>(`[data-tab="${CSS.escape(id)}"]`)?.focus();
  const tabButtons = () => [...(tabList.current?.querySelectorAll<HTMLElement>('[role=tab]') ?? [])];

  // Alt alone toggles between the tabs and where the focus was; Ctrl+F1 collapses.
  const toggle = useRef(toggleCollapsed);
  toggle.current = toggleCollapsed;
  useEffect(() => {
    let altAlone = false;
    const down = (e: KeyboardEvent) => {
      if (e.key === 'F1' && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) {
        e.preventDefault();
        toggle.current();
        return;
      }
      altAlone = e.key === 'Alt' && !e.ctrlKey && !e.shiftKey && !e.metaKey && !e.repeat ? true : e.key === 'Alt' && e.repeat ? altAlone : false;
    };
    const up = (e: KeyboardEvent) => {
      if (e.key !== 'Alt' || !altAlone) return;
      altAlone = false;
      if (props.globalKeys === false || document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      const list = tabList.current;
      if (!list) return;
      if (list.contains(document.activeElement)) {
        const back = remembered.current;
        remembered.current = null;
        if (back instanceof HTMLElement && back.isConnected) back.focus();
        else (document.activeElement as HTMLElement | null)?.blur();
      } else {
        const a = document.activeElement;
        remembered.current = a && !root.current?.contains(a) ? a : null;
        (list.querySelector<HTMLElement>('[role=tab][aria-selected=true]') ?? list.querySelector<HTMLElement>('[role=tab]'))?.focus();
      }
    };
    const reset = () => {
      altAlone = false;
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('mousedown', reset, true);
    window.addEventListener('blur', reset);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('mousedown', reset, true);
      window.removeEventListener('blur', reset);
    };
  }, [props.globalKeys, remembered]);

  // A press anywhere outside the ribbon closes the floating panel.
  useEffect(() => {
    if (!temporary) return;
    const down = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setTemporary(false);
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
  }, [temporary]);

  const clickTab = (tab: RibbonTab) => {
    const same = tab.id === activeTab?.id;
    if (!same) setActive(tab.id);
    if (collapsed) setTemporary(same ? !temporary : true);
  };
  const openPanelAndFocus = (tab: RibbonTab) => {
    if (tab.id !== activeTab?.id) setActive(tab.id);
    if (collapsed) setTemporary(true);
    setTimeout(() => root.current?.querySelector<HTMLElement>('[role=tabpanel] button:not([disabled]), [role=tabpanel] select:not([disabled]), [role=tabpanel] input:not([disabled])')?.focus(), 0);
  };
  const tabKeys = (e: React.KeyboardEvent<HTMLElement>, tab: RibbonTab | 'file') => {
    const all = tabButtons();
    const i = all.indexOf(e.currentTarget);
    const go = (j: number) => {
      e.preventDefault();
      all[(j + all.length) % all.length]?.focus();
    };
    if (e.key === 'ArrowRight') go(i + 1);
    else if (e.key === 'ArrowLeft') go(i - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(all.length - 1);
    else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (tab === 'file') openBackstage('home');
      else clickTab(tab);
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (tab === 'file') openBackstage('home');
      else openPanelAndFocus(tab);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setTemporary(false);
      const back = remembered.current;
      remembered.current = null;
      focusIfThere(back);
    }
  };
  const showPanel = !collapsed || temporary;
  const collapseLabel = t(collapsed ? 'ribbon.expand' : 'ribbon.collapse');
  const tabButton = (tab: RibbonTab) => {
    const selected = tab.id === activeTab?.id;
    return (
      <button
        {...tabAttrs(tab, selected)}
        className={`vk-tab${selected && showPanel ? ' vk-tab-active' : ''}`}
        style={selected && showPanel ? { borderBottomColor: tab.contextual?.color ?? accent } : undefined}
        onClick={() => clickTab(tab)}
        onDoubleClick={toggleCollapsed}
        onKeyDown={(e) => tabKeys(e, tab)}
      >
        {tab.label}
      </button>
    );
  };
  return (
    <div ref={root} className={`vk-ribbon${temporary && collapsed ? ' vk-ribbon-floating' : ''}`} data-testid="ribbon" data-collapsed={collapsed || undefined}>
      <div className="vk-ribbon-top">
        <span className="vk-app-name" style={{ color: accent }}>
          {props.appName}
        </span>
        {props.documentTitle && <span className="vk-doc-title">{props.documentTitle}</span>}
        <div
          ref={tabList}
          role="tablist"
          aria-label={t('ribbon.tabs')}
          className="vk-tabs"
          onMouseDown={() => {
            const a = document.activeElement;
            if (a && !root.current?.contains(a)) remembered.current = a;
          }}
        >
          {props.backstage && (
            <button type="button" role="tab" aria-selected={false} aria-haspopup="dialog" tabIndex={-1} className="vk-tab vk-file-tab" style={{ background: accent }} data-testid="ribbon-file" onClick={() => openBackstage('home')} onKeyDown={(e) => tabKeys(e, 'file')}>
              {t('ribbon.file')}
            </button>
          )}
          {contextBlocks(tabs).map((b, i) =>
            b.context === null ? (
              tabButton(b.tab)
            ) : (
              <span key={`ctx${i}`} className="vk-context-block" style={{ background: `color-mix(in srgb, ${b.context.color} 14%, transparent)` }} role="presentation">
                <span className="vk-context-head" style={{ background: b.context.color }}>
                  {b.context.group}
                </span>
                {b.tabs.map(tabButton)}
              </span>
            ),
          )}
        </div>
        <span className="vk-ribbon-right">
          {props.rightSlot}
          <button type="button" className="vk-icon-button" aria-label={collapseLabel} title={`${collapseLabel} (${formatShortcut('Mod+F1')})`} aria-pressed={collapsed} onClick={toggleCollapsed} data-testid="ribbon-collapse">
            <KitIcon name={collapsed ? 'chevronDown' : 'chevronUp'} />
          </button>
        </span>
      </div>
      {showPanel && activeTab && (
        <div
          role="tabpanel"
          className="vk-ribbon-panel"
          data-testid="ribbon-panel"
          onClick={(e) => {
            if (temporary && isPlainCommand(e.target, e.currentTarget)) setTemporary(false);
          }}
          onChange={() => temporary && setTemporary(false)}
          onKeyDown={(e) => {
            if (temporary && e.key === 'Escape' && !e.defaultPrevented) {
              e.preventDefault();
              setTemporary(false);
              focusTab(activeTab.id);
            }
          }}
        >
          <GroupRow key={activeTab.id} groups={activeTab.groups} label={activeTab.toolbarLabel ?? activeTab.label} />
        </div>
      )}
    </div>
  );
}

function CompactGroups({ groups }: { groups: RibbonGroup[] }) {
  return (
    <CompactStripContext.Provider value={true}>
      {groups.map((g, i) => (
        <div key={g.label + i} className="vk-strip-group">
          <div className="vk-group-label">{g.label}</div>
          <div className="vk-group-items vk-nowrap">{Array.isArray(g.items) ? g.items.filter(Boolean) : g.items}</div>
        </div>
      ))}
    </CompactStripContext.Provider>
  );
}

function CompactRibbon(props: RibbonProps & Shared) {
  const t = useT();
  const { tabs, current: activeTab, setActive, accent } = props;
  const [more, setMore] = useState(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const scrolls = useRef(new Map<string, number>());
  props.temporaryClose.current = () => {};
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-compact', '');
    const stop = trackVisualViewport();
    return () => {
      stop();
      root.removeAttribute('data-compact');
    };
  }, []);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const root = document.documentElement;
    const publish = () => root.style.setProperty('--vk-command-bar-h', `${Math.round(el.getBoundingClientRect().height)}px`);
    publish();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    ro?.observe(el);
    return () => {
      ro?.disconnect();
      root.style.removeProperty('--vk-command-bar-h');
    };
  }, []);
  useLayoutEffect(() => {
    if (strip.current && activeTab) strip.current.scrollLeft = scrolls.current.get(activeTab.id) ?? 0;
  }, [activeTab]);
  const closeMore = (run?: () => void) => {
    setMore(false);
    if (run) run();
    else setTimeout(() => moreButton.current?.focus(), 0);
  };
  const pills = (e: React.KeyboardEvent<HTMLElement>) => {
    const all = [...e.currentTarget.querySelectorAll<HTMLElement>('[role=tab]')];
    const i = all.indexOf(document.activeElement as HTMLElement);
    const to = e.key === 'ArrowRight' ? (i + 1) % all.length : e.key === 'ArrowLeft' ? (i - 1 + all.length) % all.length : e.key === 'Home' ? 0 : e.key === 'End' ? all.length - 1 : -1;
    if (to < 0 || !all[to]) return;
    e.preventDefault();
    all[to].focus();
    setActive(all[to].dataset.tab ?? '');
  };
  const bs = props.backstage;
  return (
    <>
      <div className="vk-compact-top" data-testid="compact-top">
        {bs && (
          <button type="button" className="vk-compact-file" style={{ background: accent }} aria-label={t('ribbon.file')} onClick={() => openBackstage('home')} data-testid="ribbon-file">
            <KitIcon name="menu" size={22} />
          </button>
        )}
        <span className="vk-compact-title">{props.documentTitle || t('doc.untitled')}</span>
        {props.undo && (
          <>
            <button type="button" className="vk-icon-button vk-touch" aria-label={t('group.undo')} disabled={!props.undo.canUndo} onClick={props.undo.onUndo}>
              <KitIcon name="undo" size={22} />
            </button>
            <button type="button" className="vk-icon-button vk-touch" aria-label={t('cmd.redo')} disabled={!props.undo.canRedo} onClick={props.undo.onRedo}>
              <KitIcon name="redo" size={22} />
            </button>
          </>
        )}
        {props.rightSlot}
        <button ref={moreButton} type="button" className="vk-icon-button vk-touch" aria-label={t('compact.more')} aria-haspopup="dialog" onClick={() => setMore(true)} data-testid="compact-more">
          <KitIcon name="more" size={22} />
        </button>
      </div>
      {more && (
        <BottomSheet onClose={() => closeMore()} testId="more-sheet">
          <div className="vk-sheet-body" role="menu" aria-label={t('compact.moreSheet')}>
            <h2 className="vk-modal-title">{t('compact.moreSheet')}</h2>
            {bs?.onOptions && (
              <button type="button" role="menuitem" className="vk-sheet-row" onClick={() => closeMore(bs.onOptions)}>
                {t('backstage.options')}
              </button>
            )}
            <button type="button" role="menuitem" className="vk-sheet-row" data-testid="more-shortcuts" onClick={() => closeMore(() => sendShortcut(isApple() ? 'Meta+/' : 'Ctrl+/'))}>
              {t('shortcuts.title')}
            </button>
            {bs?.onReport && (
              <button type="button" role="menuitem" className="vk-sheet-row" onClick={() => closeMore(bs.onReport)}>
                {t('report.menu')}
              </button>
            )}
            <LanguageSelect compact />
          </div>
        </BottomSheet>
      )}
      <div ref={bar} role="region" aria-label={t('compact.commandBar')} className="vk-command-bar" data-testid="command-bar">
        <div role="tablist" aria-label={t('ribbon.tabs')} className="vk-pills" onKeyDown={pills}>
          {tabs.map((tab) => {
            const selected = tab.id === activeTab?.id;
            const colour = tab.contextual?.color ?? accent;
            return (
              <button
                {...tabAttrs(tab, selected)}
                className={`vk-pill${selected ? ' vk-pill-active' : ''}`}
                style={selected ? { background: colour, borderColor: colour } : tab.contextual ? { borderColor: colour } : undefined}
                onClick={() => setActive(tab.id)}
              >
                {tab.label}
              </button>
            );
          })}
        </div>
        {activeTab && (
          <div ref={strip} role="toolbar" aria-label={activeTab.toolbarLabel ?? activeTab.label} className="vk-strip" data-testid="command-strip" onScroll={(e) => scrolls.current.set(activeTab.id, e.currentTarget.scrollLeft)}>
            <CompactGroups groups={activeTab.groups} />
          </div>
        )}
      </div>
    </>
  );
}
