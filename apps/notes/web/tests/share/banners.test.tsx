// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { DialogHost } from '../../src/notes';
import { JoinFlow, JoinLinkDialog, ShareBanners, ShareButton, shareRenderers } from '../../src/share';
import { fakeControl, member, mount, shareView, type ShareState } from './fakeControl';

let done: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const u of done) await u();
  done = [];
  history.replaceState(null, '', '/');
});

async function show(node: React.ReactNode) {
  const m = await mount(node);
  done.push(m.unmount);
  return m;
}

describe('share banners', () => {
  it.each<[string, ShareState, string | null]>([
    ['removed notice', { shareNotice: { nb: 'removed' }, shares: { nb: shareView({ role: 'read' }) } }, 'removed-banner'],
    ['removed phase', { shares: { nb: shareView({ phase: 'removed' }) } }, 'removed-banner'],
    ['stopped notice over read only', { shareNotice: { nb: 'stopped' }, shares: { nb: shareView({ role: 'read' }) } }, 'stopped-banner'],
    ['read only', { shares: { nb: shareView({ role: 'read' }) } }, 'readonly-banner'],
    ['editor', { shares: { nb: shareView({ role: 'edit' }) } }, null],
    ['not shared', {}, null],
    ['another notebook\u2019s notice', { shareNotice: { other: 'removed' } }, null],
  ])('%s', async (_what, state, banner) => {
    const m = await show(<ShareBanners ctl={fakeControl(state)} />);
    const shown = ['removed-banner', 'stopped-banner', 'readonly-banner'].filter((id) => m.q(id));
    expect(shown).toEqual(banner ? [banner] : []);
  });

  it('the stopped banner dismisses the notebook\u2019s notice', async () => {
    const ctl = fakeControl({ shareNotice: { nb: 'stopped' } });
    const m = await show(<ShareBanners ctl={ctl} />);
    expect(m.q('stopped-banner')!.textContent).toContain('The owner stopped sharing this notebook.');
    await m.click(m.q('stopped-banner')!.querySelector('button'));
    expect(ctl.dismissShareNotice).toHaveBeenCalledWith('nb');
  });
});

describe('share button', () => {
  it('shows only with a notebook and sharing, filled until shared, and opens the dialog', async () => {
    const ctl = fakeControl();
    const m = await show(
      <DialogHost controller={{ subscribe: () => () => {}, dialogState: () => ({ notebooks: [], settings: { theme: 'system', pageWidth: 'normal' }, storage: 'persisted' }), move() {}, movePageToNotebook() {}, updateSettings() {} }} renderers={shareRenderers(ctl)}>
        <ShareButton ctl={ctl} />
      </DialogHost>,
    );
    expect(m.q('share-button')!.dataset.shared).toBe('false');
    expect(m.q('share-button')!.textContent).toBe('Share');
    await m.click(m.q('share-button'));
    expect(document.querySelector('[data-testid="share-dialog"]')).not.toBeNull();
    ctl.set({ shares: { nb: shareView({ members: [member('dev-me', 'Ann', 'owner', true)] }) } });
    expect(m.q('share-button')!.dataset.shared).toBe('true');
    ctl.set({ notebook: null });
    expect(m.q('share-button')).toBeNull();
    ctl.set({ notebook: 'nb' });
    ctl.sharingAvailable.mockReturnValue(false);
    ctl.set({});
    expect(m.q('share-button')).toBeNull();
  });
});

describe('join flow', () => {
  it('takes the invitation out of the address and joins when a name exists', async () => {
    history.replaceState(null, '', '/app?x=1#i=abc_DEF-1&n=Ann%20B');
    const ctl = fakeControl();
    await show(<JoinFlow ctl={ctl} />);
    expect(ctl.joinFromHash).toHaveBeenCalledWith('#i=abc_DEF-1&n=Ann%20B');
    expect(location.pathname + location.search + location.hash).toBe('/app?x=1');
  });

  it('waits for the ready phase, and ignores other fragments', async () => {
    history.replaceState(null, '', '/#page=p1');
    const ctl = fakeControl({ phase: 'loading' });
    await show(<JoinFlow ctl={ctl} />);
    history.replaceState(null, '', '/#i=abc');
    ctl.set({});
    expect(ctl.joinFromHash).not.toHaveBeenCalled();
    ctl.set({ phase: 'ready' });
    expect(ctl.joinFromHash).toHaveBeenCalledWith('#i=abc');
  });

  it('asks for a name first; closing without one drops the invitation', async () => {
    history.replaceState(null, '', '/#i=abc');
    const ctl = fakeControl({ profile: null });
    const m = await show(<JoinFlow ctl={ctl} />);
    expect(location.hash).toBe('');
    const form = m.q('join-name')!;
    expect(form.textContent).toContain('You opened an invitation.');
    await m.type(form.querySelector('input'), 'Bob');
    await act(async () => (form as HTMLFormElement).requestSubmit());
    expect(ctl.setDisplayName).toHaveBeenCalledWith('Bob');
    expect(ctl.joinFromHash).toHaveBeenCalledWith('#i=abc');
    expect(m.q('join-name')).toBeNull();

    await act(async () => {
      location.hash = '#i=second';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await act(async () => m.q('join-name')!.closest('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(m.q('join-name')).toBeNull();
    expect(ctl.joinFromHash).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['waiting for the inviter', { phase: 'waiting', inviter: 'Ann' }, 'Waiting for Ann to let you in…'],
    ['waiting, no inviter name', { phase: 'connecting' }, 'Waiting for the owner to let you in…'],
    ['offline', { phase: 'offline', inviter: 'Ann' }, 'Offline – the request goes out when you are connected.'],
    ['loading', { phase: 'syncing' }, 'Loading the notebook…'],
    ['error', { phase: 'error', error: 'InviteUsed' }, 'this invitation was already used'],
  ])('covers the window while a join is pending: %s', async (_what, patch, text) => {
    const ctl = fakeControl({ shares: { j: shareView({ localId: '', notebook: 'cd'.repeat(16), ...patch }) } });
    const m = await show(<JoinFlow ctl={ctl} />);
    const box = m.q('join-waiting')!;
    expect((m.q('join-error') ?? m.q('join-wait-text'))!.textContent).toBe(text);
    await m.click(box.querySelector('button'));
    expect(ctl.forgetShare).toHaveBeenCalledWith('cd'.repeat(16));
    ctl.set({ shares: { j: shareView({ localId: 'nb2' }) } });
    expect(m.q('join-waiting')).toBeNull();
  });
});

describe('join-link dialog', () => {
  it.each<[string, string | null]>([
    ['https://relay.example/#i=abc-_9&n=Ann', '#i=abc-_9&n=Ann'],
    ['  abc123  ', '#i=abc123'],
    ['https://relay.example/#page=p1', null],
    ['%%', null],
  ])('%j', async (input, hash) => {
    const close = vi.fn();
    const m = await show(<JoinLinkDialog close={close} />);
    const field = m.q('join-link-input')!;
    expect(field).toBe(document.activeElement);
    await m.type(field, input);
    const submit = m.el.querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(submit.disabled).toBe(hash === null);
    expect(m.el.textContent?.includes('This is not a Velkora Notes invite link.')).toBe(hash === null);
    await act(async () => (m.q('join-link-dialog') as HTMLFormElement).requestSubmit());
    expect(close).toHaveBeenCalledTimes(hash === null ? 0 : 1);
    expect(location.hash).toBe(hash ?? '');
  });
});
