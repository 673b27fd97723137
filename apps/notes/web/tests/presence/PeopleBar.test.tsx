// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../../src/i18n';
import { PeopleBar, PersonAvatar, type PeopleView } from '../../src/presence';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('PeopleBar', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_800_000_000_000, toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  async function show(view: PeopleView | null) {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<LocaleProvider locale="en"><PeopleBar view={view} /></LocaleProvider>));
    return { el, root };
  }

  it('shows five of ten others, then the count of the rest; never the user', async () => {
    const names = Array.from({ length: 10 }, (_, i) => `Person ${String.fromCharCode(65 + i)}`);
    const view: PeopleView = {
      members: [{ device: 'me', name: 'Me', role: 'owner', me: true }, ...names.map((name, i) => ({ device: `d${i}`, name, role: 'edit' as const, me: false }))],
      peers: names.map((_, i) => ({ device: `d${i}`, page: null, cursor: null, at: Date.now() - (i === 9 ? 26000 : 0) })),
    };
    const { el, root } = await show(view);
    const bar = el.querySelector('[data-testid="people-bar"]')!;
    expect(bar.getAttribute('role')).toBe('group');
    expect(bar.getAttribute('aria-label')).toBe('People in this notebook');
    expect([...el.querySelectorAll('[data-testid="person"]')].map((p) => p.getAttribute('data-name'))).toEqual(names.slice(0, 5));
    expect(bar.textContent).toContain('+5');
    // The one heard of 26 s ago leaves at the next tick past 30 s.
    await act(async () => vi.advanceTimersByTime(5000));
    expect(bar.textContent).toContain('+4');
    await act(async () => root.unmount());
  });

  it('shows nothing without others online', async () => {
    const { el, root } = await show({ members: [{ device: 'me', name: 'Me', role: 'owner', me: true }], peers: [] });
    expect(el.childNodes.length).toBe(0);
    await act(async () => root.unmount());
  });

  it('an avatar shows initials hidden from assistive technology and an online dot', async () => {
    const el = document.createElement('div');
    const root = createRoot(el);
    await act(async () => root.render(<PersonAvatar name="ann lee" color="#0078d4" online={false} />));
    const avatar = el.firstElementChild as HTMLElement;
    expect(avatar.title).toBe('ann lee');
    expect(avatar.querySelector('[aria-hidden="true"]')!.textContent).toBe('AL');
    expect(avatar.querySelector('[data-online]')!.getAttribute('data-online')).toBe('false');
    expect(avatar.style.width).toBe('26px');
    await act(async () => root.unmount());
  });
});
