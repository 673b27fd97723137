// The window's half of meet.mjs: the relay saved in Options (the window
// restarts), then the Chromium client's invitation through File › Join with
// link…; once admitted, a line typed here with real keys reaches the client,
// and the client's line and caret show here. Then the other way round: the
// window shares its own notebook, hands the link and the page's first words to
// the client through the harness server (POST /meet/link), admits it from the
// share dialog, and the client's line shows here.
if (!(await step())) {
  await ready();
  return await saveRelay(RELAY, 'join');
}
await ready();
await relayIs(RELAY);
const ctl = window.__velkoraNotes;
const own = ctl.getState().notebook;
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
if (failures.length) return JSON.stringify({ failures, text: text().slice(-120) });

ctl.selectNotebook(own);
check('own notebook', await wait(() => !!named('notebook-name', 'My notebook')));
check('its welcome page', await wait(() => q('page-title')?.value === 'Welcome to Velkora Notes' && text().length > 40));
q('share-button')?.click();
check('sharing on', await wait(() => q('share-on') && !q('share-on').disabled));
q('share-on')?.click();
check('invitations', await wait(() => !!q('invite-create-edit')));
q('invite-create-edit')?.click();
check('a link', await wait(() => /#i=[A-Za-z0-9_-]+&n=Dee$/.test(q('invite-link-edit')?.value ?? '')));
const words = text().slice(0, 40);
await fetch(`${RELAY}/meet/link`, { method: 'POST', mode: 'no-cors', body: JSON.stringify({ link: q('invite-link-edit')?.value, words }) });
check('the client asks to join', await wait(() => !!q('share-admit', q('share-joins') ?? document)));
q('share-admit', q('share-joins') ?? document)?.click();
check('the client is a member', await wait(() => [...document.querySelectorAll('[data-testid="member"]')].some((m) => m.dataset.name === 'Ann')));
q('share-dialog')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
check("the client's line in the window's notebook", await wait(() => text().includes(WEB_LINE_2)));
return JSON.stringify({ failures, text: text().slice(-120) });
