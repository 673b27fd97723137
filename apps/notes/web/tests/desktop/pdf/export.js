// Export PDF of the welcome page from the File view's print page, through the
// desktop's PDF command; the runner checks the written file. MODE is the orientation.
const $ = (id) => document.querySelector(`[data-testid="${id}"]`);
check('controller ready', await wait(() => window.__velkoraNotes?.getState().phase === 'ready'));
check('welcome page open', await wait(() => ($('page-editor')?.textContent ?? '').length > 0));
check('silent PDF offered', window.__VELKORA_PDF__ === true);
window.dispatchEvent(new CustomEvent('velkora:open-backstage', { cancelable: true, detail: 'print' }));
check('print panel', await wait(() => !!$('print-panel')));
if (MODE === 'landscape') {
  const select = [...document.querySelectorAll('[data-testid="print-panel"] select')].find((s) => [...s.options].some((o) => o.value === 'landscape'));
  // A change the page's own handlers see, as a person's choice would be.
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'landscape');
  select.dispatchEvent(new Event('change', { bubbles: true }));
}
// The preview's sheet size, as its style sheet gives it to the printer.
const sheetWide = () => {
  const css = [...($('print-preview')?.contentDocument?.querySelectorAll('style') ?? [])].map((s) => s.textContent).join('');
  const m = /@page \{ size: ([\d.]+)in ([\d.]+)in/.exec(css);
  return m ? Number(m[1]) > Number(m[2]) : null;
};
check('preview', await wait(() => Number($('print-preview')?.getAttribute('data-pages')) >= 1 && sheetWide() === (MODE === 'landscape')));
if (MODE === 'portrait') {
  check('preview shows the page', await wait(() => ($('print-preview')?.contentDocument?.body?.textContent ?? '').includes('Welcome to Velkora Notes')));
  // The display shows a new frame a little after the page has it.
  await new Promise((r) => setTimeout(r, 1000));
  await driver.screenshot(SHOT);
}
check('export button', !!$('print-export-pdf') && !$('print-export-pdf').disabled);
$('print-export-pdf').click();
let written = false;
for (let i = 0; i < 300 && !written; i++) {
  written = await shell.invoke('driver_exists', { path: OUT });
  if (!written) await new Promise((r) => setTimeout(r, 100));
}
check('written', written);
// The busy overlay goes once the command has answered.
check('export ended', await wait(() => !document.querySelector('[data-testid="pdf-busy"]')));
check('no error shown', !$('toast'));
return JSON.stringify({ failures });
