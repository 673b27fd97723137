// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { PageDots } from '../../src/presence';
import { peerColor } from '../../src/sync/manager';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('page dots', () => {
  it('shows up to four fresh peers on the page, coloured and titled by device', async () => {
    const now = Date.now();
    const peer = (device: string, page: string, age: number) => ({ device, page, cursor: null, at: now - age });
    const view = {
      members: [],
      names: { d1: 'Ann' },
      peers: [peer('d1', 'p1', 0), peer('old', 'p1', 31000), peer('d2', 'p2', 0), peer('d3', 'p1', 100), peer('d4', 'p1', 0), peer('d5', 'p1', 0), peer('d6', 'p1', 0)],
    };
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<PageDots view={view} pageDoc="p1" />));
    const dots = [...el.querySelectorAll<HTMLElement>('[data-testid="page-dot"]')];
    expect(dots.map((d) => d.title)).toEqual(['Ann', '', '', '']);
    expect(dots[0].style.background).toBe(hexToRgb(peerColor('d1')));
    await act(async () => root.render(<PageDots view={view} pageDoc="p9" />));
    expect(el.querySelector('[data-testid="page-dots"]')).toBeNull();
    await act(async () => root.render(<PageDots view={null} pageDoc="p1" />));
    expect(el.innerHTML).toBe('');
    await act(async () => root.unmount());
  });
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}
