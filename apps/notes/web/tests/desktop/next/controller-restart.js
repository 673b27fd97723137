// The second start on the folders of controller-restart.js: every edit is back.
for (let i = 0; i < 300 && window.__velkoraNotes?.getState().phase !== 'ready'; i++) await new Promise((r) => setTimeout(r, 100));
const s = window.__velkoraNotes.getState();
check('ready', s.phase === 'ready');
check('both notebooks', JSON.stringify(s.notebooks.map((n) => n.summary.info.name)) === JSON.stringify(['My notebook', 'Second book']));
const first = s.notebooks[0]?.tree ?? [];
const section = first.find((n) => n.title === 'Closing time');
check('section kept', !!section);
check('page title kept', section?.children?.[0]?.title === 'Written on close');
check('no error', s.error === null);
await driver.screenshot(SHOT);
return JSON.stringify({ failures, names: s.notebooks.map((n) => n.summary.info.name) });
