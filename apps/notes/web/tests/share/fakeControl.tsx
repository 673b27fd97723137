// A controller stand-in for the share views: state to set, operations to watch.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { vi } from 'vitest';
import { LocaleProvider } from '../../src/i18n';
import type { ControllerState } from '../../src/controller';
import type { ShareControl } from '../../src/share';
import type { MemberEntry, Role } from '../../src/sync/crypto';
import type { ShareView } from '../../src/sync/manager';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function shareView(patch: Partial<ShareView> = {}): ShareView {
  return { notebook: 'ab'.repeat(16), localId: 'nb', phase: 'synced', error: null, role: 'owner', members: [], names: {}, joins: [], peers: [], pending: 0, ...patch };
}

export const member = (device: string, name: string, role: Role, me = false): MemberEntry => ({ device, name, role, me });

/** Controller state as the share views read it, with the manager's share views. */
export type ShareState = Partial<Omit<ControllerState, 'shares'>> & { shares?: Record<string, ShareView> };

export function fakeControl(state: ShareState = {}) {
  let s = {
    phase: 'ready',
    notebook: 'nb',
    notebooks: [{ summary: { id: 'nb', info: { name: 'Trip' } }, tree: [] }],
    shares: {},
    profile: { name: 'Ann' },
    device: 'dev-me',
    joinRequests: [],
    shareNotice: {},
    ...state,
  } as unknown as ControllerState;
  const listeners = new Set<() => void>();
  const ctl = {
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getState: () => s,
    sharingAvailable: vi.fn(() => true),
    shareNotebook: vi.fn(async () => undefined),
    setDisplayName: vi.fn(async () => undefined),
    createInvite: vi.fn(async (role: string, _localId?: string): Promise<string | null> => `https://x/#i=${role}${Math.random().toString(36).slice(2, 6)}`),
    admitJoin: vi.fn(async () => undefined),
    declineJoin: vi.fn(async () => undefined),
    setMemberRole: vi.fn(async () => undefined),
    removeMember: vi.fn(async () => undefined),
    stopSharing: vi.fn(async () => undefined),
    joinFromHash: vi.fn(() => true),
    forgetShare: vi.fn(async () => undefined),
    dismissShareNotice: vi.fn(),
    /** Replaces part of the state and tells the views. */
    set(patch: ShareState) {
      s = { ...s, ...patch } as ControllerState;
      act(() => listeners.forEach((l) => l()));
    },
  };
  return ctl as typeof ctl & ShareControl;
}

export async function mount(node: React.ReactNode) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  await act(async () => root.render(<LocaleProvider locale="en">{node}</LocaleProvider>));
  const q = (id: string) => el.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const qa = (id: string) => [...el.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];
  return {
    el,
    q,
    qa,
    click: (target: HTMLElement | null) => act(async () => target!.click()),
    async type(input: HTMLElement | null, value: string) {
      const i = input as HTMLInputElement;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      await act(async () => {
        setter.call(i, value);
        i.dispatchEvent(new Event('input', { bubbles: true }));
      });
    },
    async unmount() {
      await act(async () => root.unmount());
      el.remove();
    },
  };
}
