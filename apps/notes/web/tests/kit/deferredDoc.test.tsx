// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDeferredDoc } from '../../src/kit/print/useDeferredDoc';
import type { PrintDoc } from '../../src/kit/print/sheets';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const docOf = (n: number): PrintDoc => ({ widthIn: 1, heightIn: 1, css: '', pages: Array.from({ length: n }, () => '') });

describe('useDeferredDoc', () => {
  afterEach(() => vi.useRealTimers());

  it('builds after the delay, keeps the old document while rebuilding, and drops a late result', async () => {
    vi.useFakeTimers();
    const seen: { pages: number | null; busy: boolean; error: string | null }[] = [];
    function Probe({ load }: { load: () => Promise<PrintDoc> }) {
      const s = useDeferredDoc(load);
      seen.push({ pages: s.doc?.pages.length ?? null, busy: s.busy, error: s.error });
      return null;
    }
    const resolvers: ((d: PrintDoc) => void)[] = [];
    const slow = () => new Promise<PrintDoc>((r) => resolvers.push(r));
    const root = createRoot(document.createElement('div'));
    const first = () => Promise.resolve(docOf(1));
    await act(async () => root.render(<Probe load={first} />));
    expect(seen.at(-1)).toEqual({ pages: null, busy: true, error: null });
    await act(async () => void (await vi.advanceTimersByTimeAsync(119)));
    expect(seen.at(-1)?.pages).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(seen.at(-1)).toEqual({ pages: 1, busy: false, error: null });
    // A slow build, overtaken by a newer one: its late answer is dropped.
    await act(async () => root.render(<Probe load={slow} />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(120)));
    expect(seen.at(-1)).toEqual({ pages: 1, busy: true, error: null });
    const failing = () => Promise.reject(new Error('no page'));
    await act(async () => root.render(<Probe load={failing} />));
    await act(async () => void (await vi.advanceTimersByTimeAsync(120)));
    expect(seen.at(-1)).toEqual({ pages: null, busy: false, error: 'no page' });
    await act(async () => resolvers[0](docOf(7)));
    expect(seen.at(-1)).toEqual({ pages: null, busy: false, error: 'no page' });
    await act(async () => root.unmount());
  });
});
