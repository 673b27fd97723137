// The assistant in the real window: a key entered in Options › AI goes to the
// secret store (the keyring, or its key file where there is none, KEY_IN_FILE),
// and a summary from the provider at AI_URL lands in the page.
const failures = [];
const check = (name, ok) => { if (!ok) failures.push(name); };
const wait = async (f) => {
  for (let i = 0; i < 300 && !f(); i++) await new Promise((r) => setTimeout(r, 100));
  return f();
};
const q = (id) => document.querySelector(`[data-testid="${id}"]`);
const type = (el, value) => {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
};
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
check('page editor', await wait(() => !!q('page-editor')));

// File › Options… opens the assistant's settings.
window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'home' }));
check('backstage', await wait(() => !!q('backstage-options')));
q('backstage-options')?.click();
check('options dialog', await wait(() => !!q('ai-settings-form')));
check('general page for the notes options', !!q('settings-tab-general'));
if (q('ai-enable') && !q('ai-enable').checked) q('ai-enable').click();
await wait(() => q('ai-enable')?.checked);
type(q('ai-key'), KEY);
type(q('ai-base-url'), AI_URL);
await new Promise((r) => setTimeout(r, 50));
q('ai-save')?.click();
check('dialog closed', await wait(() => !q('settings-dialog')));
check('key in the secret store', (await driver.invoke('connector_secret_get', { id: 'velkora-ai-anthropic' })) === KEY);
check('key file or keyring', (await driver.invoke('ai_key_info'))?.inFile === KEY_IN_FILE);

// Home › AI › Assistant opens the pane; the summary goes into the page.
check('ribbon button', await wait(() => !!q('ribbon-ai-assistant') && !q('ribbon-ai-assistant').disabled));
q('ribbon-ai-assistant')?.click();
check('pane', await wait(() => !!q('ai-pane')));
check('ready', await wait(() => q('ai-action-summarize') && !q('ai-action-summarize').disabled));
q('ai-action-summarize')?.click();
check('needs the page', await wait(() => !!q('ai-include-and-run')));
q('ai-include-and-run')?.click();
check('answered', await wait(() => !!document.querySelector('[data-testid="ai-turn"][data-status="done"]')));
check('answer text', q('ai-answer')?.textContent === 'The page lists two errands.');
q('ai-apply-0')?.click();
check('summary in the page', await wait(() => (q('page-editor')?.textContent ?? '').includes('The page lists two errands.')));
await driver.screenshot(SHOT);
check('no key in the page storage', !JSON.stringify(localStorage).includes(KEY));

// Options again: the note on where the key is; General leads to the notes options: the folder note and the sharing fieldset.
window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'home' }));
await wait(() => !!q('backstage-options'));
q('backstage-options')?.click();
await wait(() => !!q('settings-tab-general'));
const where = KEY_IN_FILE ? 'stored in a file' : 'system keyring';
check('where the key is kept', await wait(() => (q('ai-key-where')?.textContent ?? '').includes(where)));
q('settings-tab-general')?.click();
await wait(() => !!q('settings-app-options'));
q('settings-app-options')?.click();
check('notes options', await wait(() => !!q('options-dialog')));
check('folder note', (q('options-storage')?.textContent ?? '').includes('folders on this computer'));
check('sharing fieldset', !!q('options-sharing') && !!q('relay-url'));
const turn = document.querySelector('[data-testid="ai-turn"]');
if (turn?.getAttribute('data-status') !== 'done') failures.push(`turn: ${turn?.textContent ?? 'none'}`);
return JSON.stringify({ failures });
