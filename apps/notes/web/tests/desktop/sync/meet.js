// The window's half of meet.mjs: the relay saved in Options (the window
// restarts), then the Chromium client's invitation through File › Join with
// link…; once admitted, a line typed here with real keys reaches the client,
// and the client's line and caret show here.
if (!(await step())) {
  await ready();
  return await saveRelay(RELAY, 'join');
}
await ready();
await relayIs(RELAY);
await backstage('joinLink');
check('join dialog', await wait(() => !!q('join-link-input')));
type(q('join-link-input'), LINK);
await new Promise((r) => setTimeout(r, 50));
q('join-link-dialog')?.requestSubmit();
check('name form', await wait(() => !!q('join-name')));
type(q('share-name', q('join-name')), 'Dee');
await new Promise((r) => setTimeout(r, 50));
q('share-name-ok', q('join-name'))?.click();
check('waiting to be let in', await wait(() => !!q('join-waiting')));
check('admitted', await wait(() => !q('join-waiting')));
const named = (id, text) => [...document.querySelectorAll(`[data-testid="${id}"]`)].find((e) => e.textContent.includes(text));
check('the shared notebook', await wait(() => !!named('notebook-name', 'Team notes')));
check('its page', await wait(() => !!named('page-item', 'Together')));
named('page-item', 'Together')?.click();
check('page open', await wait(() => q('page-title')?.value === 'Together'));
check('device keys in the keyring', (await driver.invoke('device_keys_info'))?.inFile === false);
if (failures.length) return JSON.stringify({ failures });

const editor = () => q('page-editor');
/** The page's text without the carets of others, whose labels sit inside it. */
const text = () => {
  const copy = editor()?.cloneNode(true);
  copy?.querySelectorAll('[data-testid="remote-cursor"]').forEach((c) => c.remove());
  return copy?.textContent ?? '';
};
check('page editor', await wait(() => !!editor()));
editor()?.focus();
const xdo = (...args) => driver.invoke('driver_xdotool', { args });
check('window focused', await xdo('search', '--name', 'Velkora Notes', 'windowfocus', '--sync'));
check('to the end', await xdo('key', '--clearmodifiers', 'ctrl+End', 'Return'));
check('typed', await xdo('type', '--delay', '15', DESK_LINE));
check('own line shown', await wait(() => text().includes(DESK_LINE)));
check("the client's line shown", await wait(() => text().includes(WEB_LINE)));
check("the client's caret", await wait(() => [...document.querySelectorAll('[data-testid="remote-cursor"]')].some((c) => c.textContent.includes('Ann'))));
check('the word count', await wait(() => q('words')?.textContent === '8 words', 50));
await shot();
return JSON.stringify({ failures, text: text().slice(-120) });
