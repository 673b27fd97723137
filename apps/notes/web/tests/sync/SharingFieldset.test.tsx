// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RelayInfo } from '../../src/bridge/shellDesktop';
import { CoreError } from '../../src/bridge/errors';
import { LocaleProvider } from '../../src/i18n';
import { SharingFieldset, type SharingDesktop } from '../../src/sync';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DEFAULT = 'https://relay.velkora.example';
const relay = (url: string, allowHttp = false): RelayInfo => ({
  url, allowHttp, wsUrl: '', webBase: `${url}/notes/`, defaultUrl: DEFAULT,
});

let root: Root | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
});

async function show(info: RelayInfo, api: Partial<SharingDesktop['api']> = {}) {
  const desktop: SharingDesktop = {
    relay: info,
    api: {
      setRelay: vi.fn(async () => info),
      restart: vi.fn(async () => {}),
      keysInFile: vi.fn(async () => false),
      ...api,
    },
  };
  const el = document.createElement('div');
  root = createRoot(el);
  await act(async () => root!.render(<LocaleProvider locale="en"><SharingFieldset desktop={desktop} /></LocaleProvider>));
  const q = <T extends Element>(id: string) => el.querySelector<T>(`[data-testid="${id}"]`);
  return {
    el,
    api: desktop.api,
    url: () => q<HTMLInputElement>('relay-url')!,
    http: () => q<HTMLInputElement>('relay-allow-http')!,
    save: () => q<HTMLButtonElement>('relay-save')!,
    useDefault: () => q<HTMLButtonElement>('relay-default'),
    alert: () => el.querySelector('[role="alert"]')?.textContent ?? null,
    notice: () => q('keys-in-file'),
  };
}

async function type(input: HTMLInputElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const click = (el: HTMLElement) => act(async () => el.click());

describe('SharingFieldset', () => {
  it('starts from the relay setting and shows nothing without the desktop context', async () => {
    const f = await show(relay('https://relay.lan:8443'));
    expect(f.el.querySelector('legend')!.textContent).toBe('Sharing');
    expect(f.url().value).toBe('https://relay.lan:8443');
    expect(f.url().getAttribute('spellcheck')).toBe('false');
    expect(f.http().checked).toBe(false);
    expect(f.el.textContent).toContain(`Default: ${DEFAULT}. Saving restarts Notes.`);
    expect(f.save().disabled).toBe(true);
    expect(f.alert()).toBeNull();
    const el = document.createElement('div');
    await act(async () => createRoot(el).render(<SharingFieldset desktop={null} />));
    expect(el.childNodes.length).toBe(0);
  });

  it.each<[string, string, boolean, boolean]>([
    ['spaces added around the address', '  https://relay.lan  ', false, false],
    ['an empty address', '', false, false],
    ['only spaces, with the flag changed', '   ', true, false],
    ['another address', 'https://other.lan', false, true],
    ['the same address with the flag changed', 'https://relay.lan', true, true],
  ])('save is enabled for %s: %s', async (_what, text, toggle, enabled) => {
    const f = await show(relay('https://relay.lan'));
    await type(f.url(), text);
    if (toggle) await click(f.http());
    expect(f.save().disabled).toBe(!enabled);
  });

  it('"Use default" shows while the address differs and restores the default without saving', async () => {
    const f = await show(relay('http://nas:8080', true));
    await click(f.useDefault()!);
    expect(f.url().value).toBe(DEFAULT);
    expect(f.http().checked).toBe(false);
    expect(f.useDefault()).toBeNull();
    expect(f.api.setRelay).not.toHaveBeenCalled();
    await type(f.url(), ` ${DEFAULT} `);
    expect(f.useDefault()).toBeNull();
  });

  it('saves the trimmed address and restarts', async () => {
    const f = await show(relay(DEFAULT));
    await type(f.url(), '  http://192.168.1.20:8080 ');
    await click(f.http());
    await click(f.save());
    expect(f.api.setRelay).toHaveBeenCalledWith('http://192.168.1.20:8080', true);
    expect(f.api.restart).toHaveBeenCalledOnce();
    expect(f.alert()).toBeNull();
  });

  it.each<[string, Partial<SharingDesktop['api']>, string]>([
    ['a refused address', { setRelay: async () => Promise.reject('not an https:// URL: "relay.lan"') }, 'not an https:// URL: "relay.lan"'],
    ['a failed restart', { restart: async () => Promise.reject(new CoreError('error', 'restart failed')) }, 'restart failed'],
  ])('shows %s on the error line until the next edit', async (_what, api, message) => {
    const f = await show(relay(DEFAULT), api);
    await type(f.url(), 'relay.lan');
    await click(f.save());
    expect(f.alert()).toBe(`This relay cannot be used: ${message}`);
    await type(f.url(), 'relay.lan/');
    expect(f.alert()).toBeNull();
  });

  it.each<[string, () => Promise<boolean>, boolean]>([
    ['keys in a file', async () => true, true],
    ['keys in the keychain', async () => false, false],
    ['a failed question', async () => Promise.reject(new Error('no command')), false],
  ])('the keys-in-file notice with %s', async (_what, keysInFile, shown) => {
    const f = await show(relay(DEFAULT), { keysInFile: vi.fn(keysInFile) });
    expect(f.api.keysInFile).toHaveBeenCalledOnce();
    expect(f.notice() !== null).toBe(shown);
    if (shown) expect(f.notice()!.getAttribute('role')).toBe('status');
  });
});
