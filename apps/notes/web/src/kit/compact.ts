import { createContext, useContext, useSyncExternalStore } from 'react';
import { forceCompactFlag } from '../shell/flags';

export const COMPACT_QUERY = '(max-width: 899px)';
export const FORCE_COMPACT_EVENT = 'velkora:force-compact';

/** The compact answer right now: a host's boolean flag wins over the media query. */
export function isCompact(): boolean {
  if (typeof window === 'undefined') return false;
  const forced = forceCompactFlag();
  if (forced !== undefined) return forced;
  return typeof window.matchMedia === 'function' ? window.matchMedia(COMPACT_QUERY).matches : false;
}

function subscribe(listener: () => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const mq = typeof window.matchMedia === 'function' ? window.matchMedia(COMPACT_QUERY) : undefined;
  mq?.addEventListener('change', listener);
  window.addEventListener(FORCE_COMPACT_EVENT, listener);
  return () => {
    mq?.removeEventListener('change', listener);
    window.removeEventListener(FORCE_COMPACT_EVENT, listener);
  };
}

export function useCompact(): boolean {
  return useSyncExternalStore(subscribe, isCompact, () => false);
}

/** True inside the compact ribbon's command strip; a bottom sheet resets it. */
export const CompactStripContext = createContext(false);

export function useInCompactStrip(): boolean {
  return useContext(CompactStripContext);
}
