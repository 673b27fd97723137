// Shared by the assistant's window scripts (run.sh puts it after the
// common checks of lib/checks.js).
/** File › Options…: the assistant's settings. */
const openOptions = async () => {
  window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'home' }));
  check('backstage', await wait(() => !!q('backstage-options')));
  q('backstage-options')?.click();
  check('options dialog', await wait(() => !!q('ai-settings-form')));
};
/** Enables the assistant with the provider, key and base URL, and saves. */
const saveSettings = async (key, baseUrl, provider = 'anthropic') => {
  await openOptions();
  if (q('ai-enable') && !q('ai-enable').checked) q('ai-enable').click();
  await wait(() => q('ai-enable')?.checked);
  if (q('ai-provider') && q('ai-provider').value !== provider) type(q('ai-provider'), provider);
  await wait(() => q('ai-provider')?.value === provider);
  type(q('ai-key'), key);
  type(q('ai-base-url'), baseUrl);
  await new Promise((r) => setTimeout(r, 50));
  q('ai-save')?.click();
  check('dialog closed', await wait(() => !q('settings-dialog')));
};
/** Home › AI › Assistant, then "Summarise page" with the whole page; resolves to the finished turn. */
const summarise = async () => {
  check('ribbon button', await wait(() => !!q('ribbon-ai-assistant') && !q('ribbon-ai-assistant').disabled));
  if (!q('ai-pane')) q('ribbon-ai-assistant')?.click();
  check('pane', await wait(() => !!q('ai-pane')));
  check('ready', await wait(() => q('ai-action-summarize') && !q('ai-action-summarize').disabled));
  const before = document.querySelectorAll('[data-testid="ai-turn"]').length;
  q('ai-action-summarize')?.click();
  await wait(() => !!q('ai-include-and-run') || document.querySelectorAll('[data-testid="ai-turn"]').length > before);
  q('ai-include-and-run')?.click();
  const finished = () => [...document.querySelectorAll('[data-testid="ai-turn"]')].slice(before).find((t) => t.dataset.status !== 'streaming');
  check('turn finished', await wait(() => !!finished()));
  return finished();
};
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
check('page editor', await wait(() => !!q('page-editor')));
