// The page starts in the desktop window: the shell's store, the tab lock
// active without a second tab, the language set, no start-up error.
for (let i = 0; i < 300 && !document.querySelector('[data-testid="app-frame"][data-lock="active"]'); i++) {
  await new Promise((r) => setTimeout(r, 100));
}
const frame = document.querySelector('[data-testid="app-frame"]');
check('frame rendered and active', frame?.getAttribute('data-lock') === 'active');
check('shell store', frame?.getAttribute('data-store') === 'shell');
check('no start-up error', !document.querySelector('[data-testid="startup-error"]'));
check('no lock dialog', !document.querySelector('[data-testid="tab-lock"]'));
check('language', document.documentElement.lang === 'en' && document.documentElement.dir === 'ltr');
check('title', document.title === 'Velkora Notes');
await driver.screenshot(SHOT);
return JSON.stringify({ failures });
