// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../../src/i18n';
import { JoinToasts, type PendingJoin } from '../../src/share';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('JoinToasts', () => {
  it('one note per request; the buttons decide it; a notebook not open shows no name', async () => {
    const requests: PendingJoin[] = [
      { localId: 'nb-1', join: { inviteId: 'i1', device: 'd1', name: 'Bob', role: 'edit' } },
      { localId: 'nb-gone', join: { inviteId: 'i2', device: 'd2', name: '', role: 'read' } },
    ];
    const admit = vi.fn();
    const decline = vi.fn();
    const el = document.createElement('div');
    const root = createRoot(el);
    const names: Record<string, string> = { 'nb-1': 'Trip' };
    await act(async () =>
      root.render(
        <LocaleProvider locale="en">
          <JoinToasts requests={requests} notebookName={(id) => names[id]} admit={admit} decline={decline} />
        </LocaleProvider>,
      ),
    );
    const toasts = [...el.querySelectorAll('[data-testid="join-toast"]')];
    expect(toasts.map((t) => t.querySelector('p')!.textContent)).toEqual([
      'Bob wants to join “Trip” (Can edit)',
      'Someone wants to join “” (Read only)',
    ]);
    expect(toasts[0].getAttribute('role')).toBe('alert');
    await act(async () => (toasts[0].querySelector('[data-testid="join-admit"]') as HTMLElement).click());
    await act(async () => (toasts[1].querySelector('[data-testid="join-decline"]') as HTMLElement).click());
    expect(admit).toHaveBeenCalledWith('nb-1', 'i1');
    expect(decline).toHaveBeenCalledWith('nb-gone', 'i2');
    await act(async () => root.render(<JoinToasts requests={[]} notebookName={() => undefined} admit={admit} decline={decline} />));
    expect(el.querySelector('[data-testid="join-toasts"]')).toBeNull();
    await act(async () => root.unmount());
  });
});
