// The second start on the folders of typing.js: the typed line is back.
check('ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const text = () => document.querySelector('[data-testid="page-editor"]')?.textContent ?? '';
check('typed line kept', await wait(() => text().includes('Typed through the keyboard')));
check('no error', window.__velkoraNotes.getState().error === null);
await driver.screenshot(SHOT.replace(/desktop\/typing\.png$/, 'editor/desktop-typed.png'));
return JSON.stringify({ failures });
