// The desktop window shows the notes frame: the welcome notebook in the
// navigation pane, its page in the editor; the File view lists the desktop's
// own entries.
// Until the shell serves the notes engine's byte commands there is nothing to check.
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
check('navigation pane', await wait(() => !!document.querySelector('[data-testid="nav-pane"]')));
check('welcome notebook', await wait(() => document.querySelector('[data-testid="notebook-name"]')?.textContent === 'My notebook'));
check('its page in the editor', await wait(() => (document.querySelector('[data-testid="page-editor"]')?.textContent ?? '').length > 0));
check('desktop back end', document.querySelector('[data-testid="backend-kind"]')?.textContent === 'shell');
await driver.screenshot(SHOT);
window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'home' }));
check('backstage', await wait(() => !!document.querySelector('[data-testid="backstage"]')));
const entries = [...document.querySelectorAll('[data-testid="backstage"] nav button')].map((b) => b.textContent.trim());
check('desktop backup entries', entries.includes('Save backup…') && entries.includes('Import from browser backup (.vnotes)…'));
check('desktop privacy text', (document.querySelector('[data-testid="privacy-text"]')?.textContent ?? '').includes('this computer'));
return JSON.stringify({ failures });
