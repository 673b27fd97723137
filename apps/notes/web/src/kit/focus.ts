import { useLayoutEffect, type RefObject } from 'react';

export const FOCUSABLE =
  'a[href], button:not([disabled]):not([data-sheet-handle]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el instanceof HTMLButtonElement && el.dataset.sheetHandle !== undefined));
}

/**
 * On open: remember the focused element and focus the first focusable inside
 * (else the body itself). On close: give the focus back when it was lost.
 */
export function useDialogFocus(ref: RefObject<HTMLElement | null>, open: boolean): void {
  useLayoutEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const body = ref.current;
    if (body) {
      const initial = body.querySelector<HTMLElement>('[data-initial-focus]') ?? focusables(body)[0];
      (initial ?? body).focus();
    }
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || (body !== null && body.contains(now)) || !now.isConnected;
      if (lost && before && before.isConnected) before.focus();
    };
  }, [open, ref]);
}

/** Tab and Shift+Tab cycle inside root; nothing focusable means Tab does nothing. */
export function trapTab(e: { key: string; shiftKey: boolean; preventDefault(): void }, root: HTMLElement): void {
  if (e.key !== 'Tab') return;
  const items = focusables(root);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || !root.contains(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !root.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}
