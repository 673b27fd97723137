// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AiAssistant, AiSettingsForm, MemoryKeyStore, defaultSettings } from '../../src/ai';
import { openAiStream, startAiServer, type AiServer } from '../ai-server/server.mjs';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let server: AiServer;
beforeAll(async () => {
  server = await startAiServer();
});
afterAll(() => server.close());

function change(el: HTMLInputElement | HTMLSelectElement, value: string | boolean) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, typeof value === 'boolean' ? 'checked' : 'value')!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement || typeof value === 'boolean' ? 'change' : 'input', { bubbles: true }));
  if (typeof value === 'boolean') el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
}

describe('the AI settings form', () => {
  it('tests a local server, then saves the settings and the key', async () => {
    const store = new MemoryKeyStore(defaultSettings());
    const assistant = new AiAssistant(store);
    let closed = false;
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(<AiSettingsForm assistant={assistant} onClose={() => (closed = true)} />));
    const q = <T extends HTMLElement>(id: string) => host.querySelector<T>(`[data-testid="${id}"]`)!;
    await act(async () => q<HTMLInputElement>('ai-enable').click());
    await act(async () => change(q<HTMLSelectElement>('ai-provider'), 'openai'));
    await act(async () => change(q<HTMLInputElement>('ai-base-url'), server.url));
    server.script({ status: 404, body: '{}' }, { chunks: [openAiStream(['OK'])] });
    await act(async () => q('ai-test').click());
    for (let i = 0; i < 100 && !host.querySelector('[data-testid="ai-settings-result"]'); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(q('ai-settings-result').textContent).toBe('Connected (the provider offers no model list). gpt-5-mini answered.');
    await act(async () => change(q<HTMLInputElement>('ai-key'), 'sk-local'));
    await act(async () => q('ai-save').click());
    expect(closed).toBe(true);
    const s = assistant.getState().settings;
    expect([s.enabled, s.provider, s.baseUrls.openai]).toEqual([true, 'openai', server.url]);
    expect(await store.getKey('openai')).toBe('sk-local');
    expect(JSON.stringify(s)).not.toContain('sk-local');
    await act(async () => root.unmount());
  });
});
