// Real key presses: xdotool types a line at the end of the welcome page, then
// the window is closed and its hand-shake writes the page (next/typing.js
// starts the window again on the same folders).
const LINE = 'Typed through the keyboard';
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const editor = () => document.querySelector('[data-testid="page-editor"]');
check('page shown', await wait(() => !!editor()));
await window.__velkoraNotes.idle();
editor()?.focus();
const xdo = (...args) => driver.invoke('driver_xdotool', { args });
check('window focused', await xdo('search', '--name', 'Velkora Notes', 'windowfocus', '--sync'));
check('to the end', await xdo('key', '--clearmodifiers', 'ctrl+End', 'Return'));
check('typed', await xdo('type', '--delay', '15', LINE));
check('line shown', await wait(() => (editor()?.textContent ?? '').includes(LINE)));
if (failures.length) return JSON.stringify({ failures, text: editor()?.textContent?.slice(-80) });
// No idle here: the close hand-shake has to write the line.
await driver.requestClose();
await new Promise(() => {});
