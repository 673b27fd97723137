import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { translate } from '../i18n';
import { BottomSheet } from './BottomSheet';
import { useCompact } from './compact';
import { KitIcon } from './KitIcon';
import { useOutsidePress } from './Popover';
import { formatShortcut } from './shortcuts';

export type MenuItem =
  | { id: string; label: string; onSelect: () => void; disabled?: boolean; shortcut?: string; icon?: string | ReactNode; checked?: boolean; separator?: undefined }
  | { separator: true; label?: string };

/** An option whose label is looked up each time it is read, so lists follow a change of language. */
export function localisedOption<T extends object>(key: string, rest: T): T & { readonly label: string } {
  return Object.defineProperty({ ...rest }, 'label', { get: () => translate(key), enumerable: true }) as T & { readonly label: string };
}

const EDGE = 4;

function enabledItems(root: HTMLElement | null): HTMLElement[] {
  return [...(root?.querySelectorAll<HTMLElement>('[role^=menuitem]:not([aria-disabled=true])') ?? [])];
}

/** Arrow keys with wrap-around, Home and End over the enabled items. */
function menuKeys(e: React.KeyboardEvent<HTMLElement>): boolean {
  const items = enabledItems(e.currentTarget);
  if (!items.length) return false;
  const i = items.indexOf(document.activeElement as HTMLElement);
  let to: number | undefined;
  if (e.key === 'ArrowDown') to = (i + 1) % items.length;
  else if (e.key === 'ArrowUp') to = (i - 1 + items.length) % items.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = items.length - 1;
  if (to === undefined) return false;
  e.preventDefault();
  items[to].focus();
  return true;
}

function MenuRows({ items, onChoose, touch }: { items: MenuItem[]; onChoose: (it: Extract<MenuItem, { id: string }>) => void; touch?: boolean }) {
  return (
    <>
      {items.map((it, n) =>
        it.separator ? (
          it.label ? (
            <div key={`s${n}`} role="presentation" className="vk-menu-heading">
              {it.label}
            </div>
          ) : (
            <div key={`s${n}`} role="separator" className="vk-menu-separator" />
          )
        ) : (
          <div
            key={it.id}
            role={it.checked === undefined ? 'menuitem' : 'menuitemradio'}
            aria-checked={it.checked === undefined ? undefined : it.checked}
            aria-disabled={it.disabled || undefined}
            tabIndex={-1}
            className={`vk-menu-item${touch ? ' vk-touch' : ''}`}
            data-testid={`menu-${it.id}`}
            data-split-main={it.id === 'split-main' ? '' : undefined}
            onClick={() => !it.disabled && onChoose(it)}
            onKeyDown={(e) => {
              if ((e.key === 'Enter' || e.key === ' ') && !it.disabled) {
                e.preventDefault();
                onChoose(it);
              }
            }}
          >
            <span className="vk-menu-icon">{it.checked ? <KitIcon name="check" /> : typeof it.icon === 'string' ? <KitIcon name={it.icon} /> : it.icon}</span>
            <span className="vk-menu-label">{it.label}</span>
            <span className="vk-menu-shortcut">{it.shortcut ? formatShortcut(it.shortcut) : ''}</span>
          </div>
        ),
      )}
    </>
  );
}

export interface ContextMenuProps {
  x: number;
  y: number;
  label: string;
  items: MenuItem[];
  onClose: () => void;
}

export function ContextMenu(props: ContextMenuProps) {
  return useCompact() ? <ContextSheet {...props} /> : <ContextPopup {...props} />;
}

function useRunAfterClose(onClose: () => void) {
  return (it: Extract<MenuItem, { id: string }>) => {
    onClose();
    it.onSelect();
  };
}

function ContextPopup({ x, y, label, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const before = useRef<Element | null>(null);
  useLayoutEffect(() => {
    before.current = document.activeElement;
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const left = Math.max(EDGE, Math.min(x, window.innerWidth - EDGE - r.width));
    const top = Math.max(EDGE, Math.min(y, window.innerHeight - EDGE - r.height));
    setPos({ left, top });
    enabledItems(el)[0]?.focus();
    return () => {
      const prev = before.current;
      if (el.contains(document.activeElement) && prev instanceof HTMLElement && prev.isConnected) prev.focus();
    };
  }, [x, y]);
  useOutsidePress(true, () => [ref.current], onClose);
  const choose = useRunAfterClose(onClose);
  return (
    <div
      ref={ref}
      role="menu"
      aria-label={label}
      className="vk-menu vk-context-menu"
      data-testid="context-menu"
      style={{ position: 'fixed', left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if (menuKeys(e)) return;
        if (e.key === 'Escape' || e.key === 'Tab') {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <MenuRows items={items} onChoose={choose} />
    </div>
  );
}

function ContextSheet({ label, items, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', esc, true);
    enabledItems(ref.current)[0]?.focus();
    return () => window.removeEventListener('keydown', esc, true);
  }, [onClose]);
  const choose = useRunAfterClose(onClose);
  return (
    <BottomSheet onClose={onClose} testId="context-sheet">
      <div ref={ref} role="menu" aria-label={label} className="vk-sheet-body vk-menu-sheet" onKeyDown={menuKeys} onContextMenu={(e) => e.preventDefault()}>
        <MenuRows items={items} onChoose={choose} touch />
      </div>
    </BottomSheet>
  );
}

export function MenuList({ label, items, onDone }: { label: string; items: MenuItem[]; onDone: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => enabledItems(ref.current)[0]?.focus(), []);
  return (
    <div ref={ref} role="menu" aria-label={label} className="vk-menu vk-menu-list" onKeyDown={menuKeys}>
      <MenuRows
        items={items}
        onChoose={(it) => {
          onDone();
          it.onSelect();
        }}
      />
    </div>
  );
}

export type PopupContent = MenuItem[] | ((close: () => void) => ReactNode);

/**
 * The panel of a dropdown: a sheet in the compact layout, else under its
 * button, kept 4 px inside the window's right edge.
 */
export function Popup({ id, label, content, anchor, onClose }: { id: string; label: string; content: PopupContent; anchor: HTMLElement | null; onClose: () => void }) {
  const compact = useCompact();
  const ref = useRef<HTMLDivElement>(null);
  const [shift, setShift] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || compact) return;
    const r = el.getBoundingClientRect();
    const over = r.right - (window.innerWidth - EDGE);
    setShift(over > 0 ? Math.min(over, Math.max(0, r.left - EDGE)) : 0);
  }, [compact]);
  useOutsidePress(!compact, () => [ref.current, anchor], onClose);
  const body = Array.isArray(content) ? <MenuList label={label} items={content} onDone={onClose} /> : content(onClose);
  if (compact) {
    return (
      <BottomSheet onClose={onClose} testId="popup-sheet">
        <div id={id} role={Array.isArray(content) ? undefined : 'dialog'} aria-label={label} className="vk-sheet-body">
          {body}
        </div>
      </BottomSheet>
    );
  }
  return (
    <div ref={ref} id={id} className="vk-popup" style={shift ? { transform: `translateX(${-shift}px)` } : undefined} data-testid="popup">
      {body}
    </div>
  );
}
