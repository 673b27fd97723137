// First start in the window: the welcome notebook gets its folder; edits, then
// the window is closed and the page's close hand-shake writes them (the next
// part, next/controller-restart.js, starts the window again on the same folders).
// Until the shell serves the notes engine's byte commands there is nothing to check.
try {
  await driver.invoke('page_genesis');
} catch (err) {
  if (/not found/.test(String(err?.message ?? err))) return JSON.stringify({ failures: [], skipped: String(err?.message ?? err) });
}
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
const ctl = window.__velkoraNotes;
const s = ctl.getState();
check('welcome notebook known', s.known.length === 1 && s.known[0].name === 'My notebook');
check('storage persisted', s.storage === 'persisted');
await ctl.idle();
const folder = await driver.invoke('notebook_path', { notebook: s.notebook });
check('welcome folder exists', typeof folder === 'string' && (await driver.invoke('driver_exists', { path: folder })) === true);
await ctl.createSection('Closing time');
await ctl.rename(ctl.getState().page, 'Written on close');
await ctl.createNotebook('Second book');
if (failures.length) return JSON.stringify({ failures });
// No idle here: the close hand-shake has to write these.
await driver.requestClose();
await new Promise(() => {});
