// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { AiAssistant, AiSettingsDialog, MemoryKeyStore, defaultSettings, normalizeSettings, type AiSettings } from '../../src/ai';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Sets a field as typing or choosing would; check boxes are clicked. */
function change(el: HTMLInputElement | HTMLSelectElement, value: string | boolean) {
  if (typeof value === 'boolean') {
    if ((el as HTMLInputElement).checked !== value) el.click();
    return;
  }
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}

let root: Root | null = null;
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

async function mount(settings: Partial<AiSettings> = {}, actions: { id: string; label: string }[] = []) {
  const store = new MemoryKeyStore(normalizeSettings({ ...defaultSettings(), ...settings }));
  const assistant = new AiAssistant(store);
  assistant.actionList = actions;
  const host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<AiSettingsDialog assistant={assistant} />));
  await act(async () => assistant.openSettings());
  const q = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel.startsWith('[') ? sel : `[data-testid="${sel}"]`);
  return { assistant, store, q };
}

describe('the Options dialog', () => {
  it('has a General page only with app options, which it opens after closing; it opens again on AI', async () => {
    const { assistant, q } = await mount();
    const tabs = () => [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent);
    expect(tabs()).toEqual(['AI', 'Language']);
    expect(q('ai-settings-form')).not.toBeNull();
    await act(async () => assistant.closeSettings());
    let opened = 0;
    assistant.moreOptions = () => opened++;
    await act(async () => assistant.openSettings());
    expect(tabs()).toEqual(['AI', 'Language', 'General']);
    await act(async () => q('settings-tab-language')!.click());
    expect(q('ai-settings-form')).toBeNull();
    expect(q('[role="listbox"]')).not.toBeNull();
    await act(async () => q('settings-tab-general')!.click());
    await act(async () => q('settings-app-options')!.click());
    expect([assistant.getState().settingsOpen, opened]).toEqual([false, 1]);
    expect(q('settings-dialog')).toBeNull();
    await act(async () => assistant.openSettings());
    expect(q('settings-tab-ai')!.getAttribute('aria-selected')).toBe('true');
  });
});

describe('the AI settings form', () => {
  it.each([
    // provider, flagged as reasoning model, effort select enabled, its note
    ['anthropic', false, true, 'How much Claude thinks'],
    ['openai', false, false, 'Sent to Anthropic models'],
    ['openai', true, true, 'Sent as reasoning_effort to this model'],
  ] as const)('reasoning for %s (flagged %s): enabled %s', async (provider, flagged, enabled, note) => {
    const { q } = await mount({ provider });
    expect(q('ai-vision') === null).toBe(provider === 'anthropic');
    if (flagged) await act(async () => change(q<HTMLInputElement>('ai-reasoning-flag')!, true));
    expect(q<HTMLSelectElement>('ai-effort')!.disabled).toBe(!enabled);
    expect(q('ai-effort-note')!.textContent).toContain(note);
  });

  it('saves flags, limits, the reply language and per-action pins of the shown provider', async () => {
    const actions = [
      { id: 'summarize', label: 'Summarise page' },
      { id: 'rewrite', label: 'Rewrite selection' },
    ];
    const { assistant, q } = await mount({ provider: 'openai', actionOverrides: { anthropic: {}, openai: { rewrite: { model: 'my-local-model' } } } }, actions);
    const rowSelect = (action: string, col: number) => q<HTMLSelectElement>(`[data-action="${action}"] td:nth-of-type(${col}) select`)!;
    // A pinned model that is not built in is offered as its own entry.
    expect([...rowSelect('rewrite', 1).options].map((o) => o.value)).toContain('my-local-model');
    expect(rowSelect('summarize', 1).options[0].textContent).toBe('Default (gpt-5-mini)');
    expect(rowSelect('summarize', 2).disabled).toBe(true);
    await act(async () => change(q<HTMLInputElement>('ai-vision')!, true));
    await act(async () => change(q<HTMLInputElement>('ai-reasoning-flag')!, true));
    expect(rowSelect('summarize', 2).disabled).toBe(false);
    await act(async () => change(rowSelect('summarize', 2), 'high'));
    await act(async () => change(rowSelect('rewrite', 1), ''));
    await act(async () => change(q<HTMLInputElement>('ai-max-tokens')!, '200000'));
    await act(async () => change(q<HTMLInputElement>('ai-temperature')!, '0.3'));
    await act(async () => change(q<HTMLSelectElement>('ai-reply-in')!, 'de'));
    await act(async () => q('ai-save')!.click());
    const s = assistant.getState().settings;
    expect(s).toMatchObject({
      visionModels: ['gpt-5-mini'],
      reasoningModels: ['gpt-5-mini'],
      maxTokens: 128000,
      temperature: 0.3,
      replyLanguage: 'de',
      actionOverrides: { anthropic: {}, openai: { summarize: { effort: 'high' } } },
    });
    expect(assistant.getState().settingsOpen).toBe(false);
  });

  it('offers the interface language by name, the document language, then every language', async () => {
    const { q } = await mount();
    const options = [...q<HTMLSelectElement>('ai-reply-in')!.options];
    expect(options.slice(0, 2).map((o) => o.textContent)).toEqual(['Interface language (English)', 'Language of the document']);
    expect(options).toHaveLength(26);
  });
});

describe('saving a key for another provider', () => {
  it('keeps the key known when the new provider\'s key reads back after it was set', async () => {
    const store = new MemoryKeyStore(normalizeSettings(defaultSettings()));
    // The secret store answers the read of the new provider's key late, as a busy native side can.
    const getKey = store.getKey.bind(store);
    store.getKey = async (p) => {
      const before = await getKey(p);
      await new Promise((r) => setTimeout(r, 30));
      return before;
    };
    const assistant = new AiAssistant(store);
    const host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<AiSettingsDialog assistant={assistant} />));
    await act(async () => assistant.openSettings());
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    const q = (id: string) => document.querySelector<HTMLInputElement & HTMLSelectElement>(`[data-testid="${id}"]`)!;
    await act(async () => change(q('ai-provider'), 'openai'));
    await act(async () => change(q('ai-key'), 'sk-new'));
    await act(async () => q('ai-save').click());
    await act(async () => new Promise((r) => setTimeout(r, 80)));
    expect([assistant.getState().hasKey, await assistant.loadKey(), await getKey('openai')]).toEqual([true, 'sk-new', 'sk-new']);
  });
});
