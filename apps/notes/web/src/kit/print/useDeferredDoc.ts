import { useEffect, useState } from 'react';
import type { PrintDoc } from './sheets';

export interface DeferredDoc {
  doc: PrintDoc | null;
  busy: boolean;
  error: string | null;
}

/** Builds the document delay ms after the last change of load; a late result of an older load is dropped. */
export function useDeferredDoc(load: () => Promise<PrintDoc>, delay = 120): DeferredDoc {
  const [state, setState] = useState<DeferredDoc>({ doc: null, busy: true, error: null });
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, busy: true }));
    const timer = setTimeout(() => {
      load().then(
        (doc) => live && setState({ doc, busy: false, error: null }),
        (e: unknown) => live && setState({ doc: null, busy: false, error: e instanceof Error ? e.message : String(e) }),
      );
    }, delay);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [load, delay]);
  return state;
}
